// The dashboard: the view is the page's address (the API's parameters and
// the tables' sort orders), the panels come from /api/panels and then from
// the event stream of the same view, which pushes them when they change.
'use strict';
(function () {
  // The parameters the API takes; the address holds these and sort_PANEL.
  const API = ['since', 'until', 'during', 'last', 'match', 'site', 'top', 'compare',
               'status', 'crawlers'];
  const CLASSES = ['2xx', '3xx', '4xx', '5xx'];
  const LABELS = {url: 'URL', visits: 'Visits', share: 'Share %', last_visit: 'Last visit',
                  change: 'Change'};
  const SVG = 'http://www.w3.org/2000/svg';
  const $ = (id) => document.getElementById(id);

  let meta = null;       // /api/meta
  let state = {};        // the address's parameters
  let shown = null;      // the panels last drawn, and their query
  let shownQuery = '';
  let stream = null;
  let streamQuery = '';
  let controller = null;
  let progressTimer = null;
  let matchTimer = null;

  // ---- The view in the address ----

  function readAddress() {
    state = {};
    for (const [k, v] of new URLSearchParams(location.search)) if (v !== '') state[k] = v;
  }

  function writeAddress(push) {
    const p = new URLSearchParams();
    for (const k of Object.keys(state).sort()) if (state[k] !== '') p.set(k, state[k]);
    const url = p.toString() ? '?' + p.toString() : location.pathname;
    if (push) history.pushState(null, '', url); else history.replaceState(null, '', url);
  }

  function apiQuery() {
    const p = new URLSearchParams();
    for (const k of API) if (state[k] !== undefined && state[k] !== '') p.set(k, state[k]);
    return p.toString();
  }

  function thisMonth() { return meta.today.slice(0, 7); }

  function rangeName() {
    if (state.during === 'today') return 'today';
    if (state.last === '7d') return '7d';
    if (state.last === '30d') return '30d';
    if (state.during === thisMonth()) return 'month';
    if (!state.since && !state.until && !state.during && !state.last) return 'all';
    return 'custom';
  }

  function dayNumber(text) {
    const [y, m, d] = text.split('-').map(Number);
    return Date.UTC(y, m - 1, d) / 864e5;
  }
  function dayText(n) { return new Date(n * 864e5).toISOString().slice(0, 10); }

  function setRange(name) {
    for (const k of ['since', 'until', 'during', 'last']) delete state[k];
    if (name === 'today') state.during = 'today';
    else if (name === '7d') state.last = '7d';
    else if (name === '30d') state.last = '30d';
    else if (name === 'month') state.during = thisMonth();
    else if (name === 'custom') {
      const today = dayNumber(meta.today);
      state.since = $('from').value || dayText(today - 29);
      state.until = $('to').value || meta.today;
    }
    if (name === 'all') delete state.compare;
  }

  // The controls as the address says.
  function showState() {
    const range = rangeName();
    for (const b of document.querySelectorAll('[data-range]'))
      b.setAttribute('aria-pressed', b.dataset.range === range ? 'true' : 'false');
    $('custom').hidden = range !== 'custom';
    if (range === 'custom') {
      $('from').value = state.since || (state.during && /^\d{4}-\d\d-\d\d$/.test(state.during) ? state.during : '');
      $('to').value = state.until || (state.during && /^\d{4}-\d\d-\d\d$/.test(state.during) ? state.during : '');
    }
    $('site').value = state.site || '';
    if ($('site').value !== (state.site || '')) addSite(state.site);
    if (document.activeElement !== $('match')) $('match').value = state.match || '';
    const asked = state.status ? state.status.split(',') : CLASSES;
    for (const box of $('statuses').querySelectorAll('input'))
      box.checked = asked.includes(box.value);
    $('crawlers').checked = state.crawlers !== '0';
    $('compare').checked = state.compare === '1';
    // The toggles of what no panel follows are shown but can't be used.
    const follows = (what) => meta.panels.some((p) => p[what]);
    for (const box of $('statuses').querySelectorAll('input')) box.disabled = !follows('status');
    $('crawlers').disabled = !follows('crawlers');
    $('statuses').title = follows('status') ? '' :
      'The visits are the requests urlstat-import counts as visits (status 2xx and 304)';
    $('crawlers').parentElement.title = follows('crawlers') ? '' :
      'The visits count crawlers unless urlstat-import was run with --ignore-crawlers';
    $('compare').disabled = range === 'all';
  }

  function addSite(site) {
    if (!site) return;
    for (const o of $('site').options) if (o.value === site) return;
    const o = document.createElement('option');
    o.value = o.textContent = site;
    $('site').appendChild(o);
    $('site').value = site;
  }

  function change(push) {
    writeAddress(push);
    showState();
    load();
  }

  function wire() {
    for (const b of document.querySelectorAll('[data-range]'))
      b.addEventListener('click', () => { setRange(b.dataset.range); change(true); });
    for (const id of ['from', 'to'])
      $(id).addEventListener('change', () => {
        if (!$('from').value || !$('to').value) return;
        delete state.during; delete state.last;
        state.since = $('from').value;
        state.until = $('to').value;
        change(true);
      });
    $('site').addEventListener('change', () => {
      if ($('site').value) state.site = $('site').value; else delete state.site;
      change(true);
    });
    $('match').addEventListener('input', () => {
      clearTimeout(matchTimer);
      matchTimer = setTimeout(() => {
        if ($('match').value) state.match = $('match').value; else delete state.match;
        change(false);
      }, 300);
    });
    $('statuses').addEventListener('change', () => {
      const asked = [...$('statuses').querySelectorAll('input')].filter((b) => b.checked)
        .map((b) => b.value);
      if (asked.length === CLASSES.length || asked.length === 0) delete state.status;
      else state.status = asked.join(',');
      change(true);
    });
    $('crawlers').addEventListener('change', () => {
      if ($('crawlers').checked) delete state.crawlers; else state.crawlers = '0';
      change(true);
    });
    $('compare').addEventListener('change', () => {
      if ($('compare').checked) state.compare = '1'; else delete state.compare;
      change(true);
    });
    $('controls').addEventListener('submit', (e) => e.preventDefault());
    window.addEventListener('popstate', () => { readAddress(); showState(); load(); });
    let width = window.innerWidth;
    window.addEventListener('resize', () => {
      if (window.innerWidth !== width && shown) { width = window.innerWidth; draw(shown); }
    });
  }

  // ---- Messages ----

  function say(id, text) {
    $(id).textContent = text || '';
    $(id).hidden = !text;
  }

  function away(text) {
    say('away', (text || 'urlstatd is away') +
        '. The page updates by itself when it is back.');
  }

  function progress(on) {
    clearInterval(progressTimer);
    progressTimer = null;
    if (!on) { say('progress', ''); return; }
    const started = performance.now();
    const what = $('range-text').dataset.asked || 'the range';
    // Shown only once an answer takes long enough to be noticed.
    progressTimer = setInterval(() => {
      const s = (performance.now() - started) / 1000;
      if (s >= 0.3) say('progress', 'Computing ' + what + '… ' + s.toFixed(1) + ' s');
    }, 100);
  }

  // ---- Loading ----

  function load() {
    const q = apiQuery();
    $('range-text').dataset.asked = askedText();
    if (controller) controller.abort();
    controller = new AbortController();
    const mine = controller;
    progress(true);
    fetch('/api/panels' + (q ? '?' + q : ''), {signal: mine.signal, credentials: 'same-origin'})
      .then(async (r) => {
        const body = await r.json().catch(() => null);
        if (mine !== controller) return;
        if (r.status === 401) { location.assign('/login'); return; }
        if (r.ok && body) { say('away', ''); say('failed', ''); draw(body, q); }
        else if (r.status === 503) away(body && body.error);
        else say('failed', (body && body.error) || 'the request failed (' + r.status + ')');
      })
      .catch((e) => { if (e.name !== 'AbortError') away('urlstat-web can\'t be reached'); })
      .finally(() => { if (mine === controller) progress(false); });
    listen(q);
  }

  function listen(q) {
    if (stream && streamQuery === q && stream.readyState !== EventSource.CLOSED) return;
    if (stream) stream.close();
    streamQuery = q;
    stream = new EventSource('/api/events' + (q ? '?' + q : ''));
    const mine = stream;
    stream.addEventListener('panels', (e) => {
      if (mine !== stream) return;
      say('away', '');
      say('failed', '');
      draw(JSON.parse(e.data), q);
    });
    stream.addEventListener('away', (e) => {
      if (mine === stream) away(JSON.parse(e.data).error);
    });
    stream.addEventListener('failed', (e) => {
      if (mine === stream) say('failed', JSON.parse(e.data).error);
    });
    stream.onerror = () => {
      if (mine !== stream) return;
      if (stream.readyState === EventSource.CLOSED) {
        away('urlstat-web can\'t be reached');
        setTimeout(() => { if (mine === stream) listen(q); }, 2000);
      }
    };
  }

  function loadSites() {
    fetch('/api/sites', {credentials: 'same-origin'}).then((r) => r.ok ? r.json() : null)
      .then((body) => {
        if (!body) return;
        for (const s of body.sites) addSite(s);
        $('site').value = state.site || '';
      }).catch(() => {});
  }

  // ---- Drawing ----

  function fmt(n) { return Number(n).toLocaleString('en-US'); }

  function askedText() {
    const r = rangeName();
    if (r === 'all') return 'all time';
    if (state.since || state.until) return (state.since || '…') + ' to ' + (state.until || '…');
    if (state.during === 'today') return 'today';
    if (state.last) return 'the last ' + state.last.replace('d', ' days');
    return state.during;
  }

  function changeText(now, before) {
    if (before === 0) return now === 0 ? '±0' : 'new';
    const pct = (now - before) / before * 100;
    return (now >= before ? '+' : '') + fmt(now - before) + ' (' + (pct >= 0 ? '+' : '') +
      pct.toFixed(1) + '%)';
  }

  function draw(body, q) {
    if (q !== undefined) {
      if (q !== apiQuery()) return;
      shownQuery = q;
    }
    shown = body;
    const panels = body.panels;
    const visits = panels.visits;
    const rep = visits.report;
    const range = rep.query.since || rep.query.until
      ? (rep.query.since || '…') + ' to ' + (rep.query.until || '…') : 'all time';
    $('range-text').textContent = range + (rep.query.site ? ', ' + rep.query.site : '') +
      (rep.query.match ? ', URLs like ' + rep.query.match : '');
    drawSummary(visits);
    drawChart(panels['visits-per-day'], panels.daily);
    for (const p of meta.panels) if (p.name !== 'visits-per-day') drawTable(p, panels[p.name]);
    $('updated').textContent = 'Updated ' + new Date().toLocaleTimeString('en-GB');
  }

  function drawSummary(visits) {
    const s = $('summary');
    s.textContent = '';
    const total = document.createElement('p');
    total.className = 'total';
    total.id = 'total';
    total.dataset.visits = visits.report.total_visits;
    total.textContent = fmt(visits.report.total_visits) + ' visits';
    s.appendChild(total);
    if (visits.previous) {
      const c = document.createElement('p');
      const now = visits.report.total_visits, before = visits.previous.total_visits;
      c.id = 'total-change';
      c.className = 'change ' + (now > before ? 'up' : now < before ? 'down' : '');
      c.dataset.before = before;
      c.textContent = changeText(now, before) + ' on ' + visits.previous.since + ' to ' +
        visits.previous.until + ' (' + fmt(before) + ')';
      s.appendChild(c);
    }
  }

  function svg(name, attrs, parent) {
    const e = document.createElementNS(SVG, name);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }

  // The days from..to with their visits, 0 where the API left a day out.
  function series(days, from, to) {
    const by = new Map(days.map(([d, v]) => [dayNumber(d), v]));
    const out = [];
    for (let d = from; d <= to; d++) out.push([d, by.get(d) || 0]);
    return out;
  }

  // The visitors of each day, from the report's daily panel when there is
  // one (of the whole site: it follows no site or filter), or null.
  function visitorsOf(perDay) {
    const p = reportPanel(perDay);
    if (!p || state.site || state.match || !p.columns.includes('visitors')) return null;
    return p.rows.map((r) => [r.day, r.visitors]);
  }

  function drawChart(daily, perDay) {
    const box = $('chart');
    box.textContent = '';
    const days = daily.days;
    let from = daily.since ? dayNumber(daily.since) : (days.length ? dayNumber(days[0][0]) : 0);
    let to = daily.until ? dayNumber(daily.until) : (days.length ? dayNumber(days[days.length - 1][0]) : 0);
    if (!days.length && !(daily.since && daily.until)) {
      box.textContent = 'No visits.';
      return;
    }
    // Days after today have no visits yet: the line ends today.
    if (daily.until && to > dayNumber(meta.today)) to = Math.max(from, dayNumber(meta.today));
    if (to - from > 3660) from = to - 3660;  // ten years at most
    const now = series(days, from, to);
    const visitorDays = visitorsOf(perDay);
    const visitors = visitorDays ? series(visitorDays, from, to) : null;
    const before = daily.previous
      ? series(daily.previous.days, dayNumber(daily.previous.since), dayNumber(daily.previous.until))
      : null;
    const W = Math.max(280, box.clientWidth || 600), H = W < 500 ? 180 : 240;
    const pad = {l: 48, r: 8, t: 10, b: 24};
    const max = Math.max(1, ...now.map((p) => p[1]), ...(before || []).map((p) => p[1]),
                         ...(visitors || []).map((p) => p[1]));
    const step = niceStep(max / 4);
    const top = Math.ceil(max / step) * step;
    const x = (i) => pad.l + (now.length > 1 ? i / (now.length - 1) : 0.5) * (W - pad.l - pad.r);
    const y = (v) => H - pad.b - v / top * (H - pad.t - pad.b);
    const s = svg('svg', {viewBox: '0 0 ' + W + ' ' + H, width: W, height: H, role: 'img',
                          'aria-label': 'Visits per day', 'data-days': now.length});
    for (let v = 0; v <= top; v += step) {
      svg('line', {x1: pad.l, x2: W - pad.r, y1: y(v), y2: y(v), class: 'grid'}, s);
      svg('text', {x: pad.l - 4, y: y(v) + 4, class: 'axis', 'text-anchor': 'end'}, s)
        .textContent = short(v);
    }
    const labels = now.length > 2 ? [0, Math.floor((now.length - 1) / 2), now.length - 1] : [0, now.length - 1];
    for (const i of new Set(labels))
      svg('text', {x: x(i), y: H - 6, class: 'axis',
                   'text-anchor': i === 0 ? 'start' : i === now.length - 1 ? 'end' : 'middle'}, s)
        .textContent = dayText(now[i][0]);
    const path = (pts) => pts.map((p, i) => (i ? 'L' : 'M') + x(i).toFixed(1) + ',' + y(p[1]).toFixed(1)).join('');
    if (before) svg('path', {d: path(before.slice(0, now.length)), class: 'before'}, s);
    if (visitors) svg('path', {d: path(visitors), class: 'visitors'}, s);
    svg('path', {d: path(now), class: 'now'}, s);
    if (now.length <= 120)
      now.forEach((p, i) => {
        const c = svg('circle', {cx: x(i), cy: y(p[1]), r: 3, class: 'point',
                                 'data-day': dayText(p[0]), 'data-visits': p[1]}, s);
        svg('title', {}, c).textContent = dayText(p[0]) + ': ' + fmt(p[1]) + ' visits' +
          (before && before[i] ? ' (' + dayText(before[i][0]) + ': ' + fmt(before[i][1]) + ')' : '');
      });
    box.appendChild(s);
    if (before || visitors) {
      const legend = document.createElement('p');
      legend.className = 'legend';
      legend.textContent = 'Blue: visits' + (before ? ', dashed: the range before' : '') +
        (visitors ? '; green: unique visitors' : '') + '.';
      box.appendChild(legend);
    }
  }

  function niceStep(raw) {
    const p = Math.pow(10, Math.floor(Math.log10(Math.max(raw, 1))));
    for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }
  function short(v) { return v >= 1e6 ? v / 1e6 + 'M' : v >= 1e4 ? v / 1e3 + 'k' : String(v); }

  // A panel of the report's as urlstat-report writes it in JSON, or null.
  function reportPanel(panel) {
    return panel && panel.report && panel.report.panels ? panel.report.panels[0] : null;
  }

  // A panel's rows as objects of its columns: the report's URLs (visits)
  // or a panel of the report's; with the range before, the change of the
  // first figure (now, before, change).
  function rowsOf(panel) {
    const p = reportPanel(panel);
    if (p)
      return p.rows.map((r, i) => {
        const row = {rank: i + 1};
        for (const c of p.columns) row[c] = r[c];
        if (r.previous) {
          const first = Object.keys(r.previous)[0];
          row.now = r[first];
          row.before = r.previous[first];
          row.change = row.now - row.before;
        }
        return row;
      });
    return panel.report.rows.map((r, i) => {
      const row = Object.assign({}, r);
      if (panel.previous && panel.previous.visits) {
        row.now = r.visits;
        row.before = panel.previous.visits[i];
        row.change = row.now - row.before;
      }
      return row;
    });
  }

  // A panel's table: its rows' columns (but the rank), the change on the
  // range before when it has one, sortable by each column.
  function drawTable(info, panel) {
    let section = $('panel-' + info.name);
    if (!section) {
      section = document.createElement('section');
      section.className = 'panel';
      section.id = 'panel-' + info.name;
      const h = document.createElement('h2');
      h.textContent = info.title;
      section.appendChild(h);
      $('panels').appendChild(section);
    }
    for (const old of section.querySelectorAll('.wrap, .empty')) old.remove();
    if (!panel) return;
    for (const old of section.querySelectorAll('.note')) old.remove();
    const notes = [];
    const own = reportPanel(panel);
    if (own && own.note) notes.push(own.note[0].toUpperCase() + own.note.slice(1) + '.');
    if (!info.site && (state.site || state.match))
      notes.push('Of every URL: the site and the URL filter do not apply to this panel.');
    for (const text of notes) {
      const n = document.createElement('p');
      n.className = 'note';
      n.textContent = text;
      section.appendChild(n);
    }
    const rows = rowsOf(panel);
    if (!rows.length) {
      const p = document.createElement('p');
      p.className = 'empty';
      p.textContent = 'Nothing in this range.';
      section.appendChild(p);
      return;
    }
    const columns = Object.keys(rows[0]).filter((k) => !['rank', 'before', 'now'].includes(k));
    const key = 'sort_' + info.name;
    const [sortBy, order] = (state[key] || '').split('.');
    if (columns.includes(sortBy)) {
      const dir = order === 'desc' ? -1 : 1;
      rows.sort((a, b) => {
        const x = a[sortBy], y = b[sortBy];
        const c = typeof x === 'number' && typeof y === 'number' ? x - y
          : String(x === null ? '' : x).localeCompare(String(y === null ? '' : y));
        return c * dir || a.rank - b.rank;
      });
    }
    const wrap = document.createElement('div');
    wrap.className = 'wrap';
    const table = document.createElement('table');
    table.className = 'rows';
    table.dataset.panel = info.name;
    const head = table.createTHead().insertRow();
    for (const c of columns) {
      const th = document.createElement('th');
      th.className = 'col-' + c + (typeof rows[0][c] === 'number' ? ' number' : '');
      th.scope = 'col';
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = LABELS[c] || (c[0].toUpperCase() + c.slice(1)).replace(/_/g, ' ');
      th.setAttribute('aria-sort', c === sortBy ? (order === 'desc' ? 'descending' : 'ascending') : 'none');
      b.addEventListener('click', () => {
        const numeric = typeof rows[0][c] === 'number';
        const next = c === sortBy ? (order === 'desc' ? 'asc' : 'desc') : (numeric ? 'desc' : 'asc');
        state[key] = c + '.' + next;
        writeAddress(false);
        drawTable(info, panel);
      });
      th.appendChild(b);
      head.appendChild(th);
    }
    const bodyRows = table.createTBody();
    for (const r of rows) {
      const tr = bodyRows.insertRow();
      for (const c of columns) {
        const td = tr.insertCell();
        td.className = 'col-' + c;
        const v = r[c];
        if (c === 'url' && /^https?:\/\//i.test(v)) {
          const a = document.createElement('a');
          a.href = v;
          a.rel = 'noopener noreferrer';
          a.target = '_blank';
          a.textContent = v;
          td.appendChild(a);
        } else if (c === 'change') {
          td.textContent = changeText(r.now, r.before);
          td.classList.add(r.change > 0 ? 'up' : r.change < 0 ? 'down' : 'same');
          td.dataset.before = r.before;
        } else if (typeof v === 'number') {
          td.textContent = c === 'share' ? v.toFixed(2) : fmt(v);
          td.classList.add('number');
        } else {
          td.textContent = v === null ? '' : v;
        }
      }
    }
    wrap.appendChild(table);
    section.appendChild(wrap);
  }

  // ---- Start ----

  fetch('/api/meta', {credentials: 'same-origin'})
    .then((r) => { if (r.status === 401) location.assign('/login'); return r.json(); })
    .then((m) => {
      meta = m;
      $('database').textContent = m.database;
      readAddress();
      wire();
      showState();
      loadSites();
      load();
    })
    .catch(() => away('urlstat-web can\'t be reached'));
})();
