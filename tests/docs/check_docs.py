#!/usr/bin/env python3
"""Checks the README, docs/*.md and the man pages' sources against the tree.

  check_docs.py names SOURCE BUILD     what the docs name exists
  check_docs.py examples SOURCE BUILD  the runnable examples give their output

names: every relative link goes to a file that exists (and to a heading
of it, when it names one); every `make GOAL` is a goal of the Makefile;
every build/bin/PROGRAM was built; every setting in a configuration
example or a table of settings is one the server or the client reads;
every --option given to one of the programs is in its --help, and every
option of a program's --help is in its man page; every path
into the tree (server/..., etc/..., scripts/...) exists.

examples: each fenced block whose info string is "sh runnable" is run by
bash in a folder of its own, where build/ is the build; its lines "$ CMD"
are the commands, and the lines after each its output (standard output
and error together), which must match: "..." alone stands for any lines,
"..." within a line for any text.  Every command must succeed.  Jobs left
running at the end are stopped.
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^```(.*)$')
TREE_DIRS = ('client', 'server', 'console', 'monitor', 'importer', 'report',
             'protocol', 'bench', 'tests', 'fuzz', 'man', 'etc', 'scripts',
             'cmake', 'docs', 'debian', 'common', '.ci')


def doc_files(source):
    files = [os.path.join(source, 'README.md')]
    docs = os.path.join(source, 'docs')
    files += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith('.md'))
    return files


def blocks(text):
    """(info, first line number, lines) of each fenced block."""
    out, info, start, body = [], None, 0, []
    for n, line in enumerate(text.split('\n'), 1):
        m = FENCE.match(line)
        if m and info is None:
            info, start, body = m.group(1).strip(), n, []
        elif m:
            out.append((info, start, body))
            info = None
        elif info is not None:
            body.append(line)
    return out


def prose(text):
    """The text outside fenced blocks."""
    keep, inside = [], False
    for line in text.split('\n'):
        if FENCE.match(line):
            inside = not inside
            keep.append('')
        else:
            keep.append('' if inside else line)
    return '\n'.join(keep)


def slug(heading):
    h = re.sub(r'[^\w\- ]', '', heading.strip().lower())
    return h.replace(' ', '-')


def anchors(path):
    with open(path) as f:
        return {slug(m.group(1)) for m in re.finditer(r'^#+ (.*)$', prose(f.read()), re.M)}


def make_goals(source):
    with open(os.path.join(source, 'Makefile')) as f:
        text = f.read()
    goals = set(re.findall(r'^([a-z][a-z-]*):', text, re.M))
    return goals


def known_settings(source, build):
    """(section, name) of every setting the server or the client reads."""
    names = set()
    help_text = subprocess.run([os.path.join(build, 'bin', 'urlstatd'), '--help'],
                               capture_output=True, text=True).stdout
    section = None
    for line in help_text.split('\n'):
        m = re.match(r'^  \[(.*)\]$', line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r'^  ([a-z_]+) = ', line)
        if m and section:
            names.add((section, m.group(1)))
    with open(os.path.join(source, 'client', 'config.cpp')) as f:
        for m in re.finditer(r'\{"([\w-]+)", "(\w+)",', f.read()):
            names.add((m.group(1), m.group(2)))
    return names


PROGRAMS = ('urlstatd', 'urlsql', 'urlstat-import', 'urlstat-report', 'urlstat-loggen', 'urlstat')


def program_options(build):
    """The --options each program's --help names."""
    options = {}
    for program in PROGRAMS:
        path = os.path.join(build, 'bin', program)
        if not os.path.exists(path):
            continue
        done = subprocess.run([path, '--help'], capture_output=True, text=True)
        options[program] = set(re.findall(r'--[a-z][a-z-]*', done.stdout + done.stderr))
    return options


def code_spans(text):
    """The lines of fenced blocks and the `spans` of the prose."""
    spans = [line for _, _, body in blocks(text) for line in body]
    spans += re.findall(r'`([^`\n]+)`', prose(text))
    return spans


def check_names(source, build):
    faults = []
    goals = make_goals(source)
    options = program_options(build)
    command = re.compile(r'(?:^|[\s/(])(?<!-u )(%s)((?: [^|;&)`]*)?)' %
                         '|'.join(re.escape(p) for p in sorted(PROGRAMS, key=len, reverse=True)))
    settings = known_settings(source, build)
    setting_names = {n for _, n in settings}
    pages = [os.path.join(source, 'man', f) for f in sorted(os.listdir(os.path.join(source, 'man')))
             if f.endswith('.in')]
    for path in doc_files(source) + pages:
        rel = os.path.relpath(path, source)
        with open(path) as f:
            text = f.read()
        is_md = path.endswith('.md')
        if is_md:
            for m in re.finditer(r'\]\(([^)#\s]*)(#[^)\s]*)?\)', prose(text)):
                target, anchor = m.group(1), m.group(2)
                if re.match(r'^[a-z]+:', target):
                    continue  # a URL
                to = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
                if not os.path.exists(to):
                    faults.append('%s: link to %s, which does not exist' % (rel, target))
                elif anchor and to.endswith('.md') and anchor[1:] not in anchors(to):
                    faults.append('%s: link to %s%s, a heading it does not have' % (rel, target, anchor))
        plain = text.replace('\\-', '-').replace('\\fB', '').replace('\\fP', '').replace('\\fI', '')
        # make GOAL in code: after a backquote, a prompt or at a line's start.
        start = r'(?:^|`|\$ |&& )' if is_md else r'(?:^\.B |\$ )'
        for m in re.finditer(start + r'make ([a-z][a-z-]*)\b(?![+])', plain, re.M):
            if m.group(1) not in goals:
                faults.append('%s: names make %s, which the Makefile has not' % (rel, m.group(1)))
        for m in re.finditer(r'\bbuild/bin/([A-Za-z0-9_-]+)(?![<\w])', plain):
            if not os.path.exists(os.path.join(build, 'bin', m.group(1))):
                faults.append('%s: names build/bin/%s, which the build does not make' % (rel, m.group(1)))
        unlinked = re.sub(r'\]\([^)]*\)', ']', plain)  # links are checked above
        for m in re.finditer(r'(?<![\w/.-])((?:%s)/[\w./-]*\w)' % '|'.join(re.escape(d) for d in TREE_DIRS), unlinked):
            p = m.group(1)
            if re.search(r'[*<>{}]', p) or p.startswith('docs/') and not is_md:
                continue
            if not os.path.exists(os.path.join(source, p)):
                faults.append('%s: names %s, which is not in the tree' % (rel, p))
        if is_md:
            for span in code_spans(text):
                for m in command.finditer(span):
                    known = options.get(m.group(1))
                    for option in re.findall(r'(?:^| )(--[a-z][a-z-]*)', m.group(2)):
                        if known is not None and option not in known:
                            faults.append('%s: %s %s, an option it does not have'
                                          % (rel, m.group(1), option))
            for info, start, body in blocks(text):
                section = None
                if not any(re.match(r'^\[(general|system|w3-msql)\]', l) for l in body):
                    continue
                for line in body:
                    line = line.lstrip('$ ')
                    m = re.match(r'^\[([\w-]+)\]', line)
                    if m:
                        section = m.group(1)
                        continue
                    m = re.match(r'^#?\s*([a-z_]+)\s*=', line)
                    if m and section and (section, m.group(1)) not in settings:
                        faults.append('%s:%d: setting %s/%s, which nothing reads'
                                      % (rel, start, section, m.group(1)))
            for m in re.finditer(r'^\| `([a-z_]+)` \| (general|system) \|', text, re.M):
                if (m.group(2), m.group(1)) not in settings:
                    faults.append('%s: table of settings names %s/%s, which nothing reads'
                                  % (rel, m.group(2), m.group(1)))
    for program, known in sorted(options.items()):
        pages = [os.path.join(source, 'man', program + '.%d.in' % n) for n in range(1, 9)]
        page = next((p for p in pages if os.path.exists(p)), None)
        if page is None:
            continue
        with open(page) as f:
            text = f.read().replace('\\-', '-')
        for option in sorted(known - {'--help', '--version'}):
            if not re.search(re.escape(option) + r'(?![a-z-])', text):
                faults.append('man/%s: no %s, which %s --help names'
                              % (os.path.basename(page), option, program))
    return faults


def line_matches(shown, got):
    if '...' not in shown:
        return shown == got
    parts = [re.escape(p) for p in shown.split('...')]
    return re.fullmatch('.*'.join(parts), got) is not None


def output_matches(shown, got):
    """shown and got as lists of lines; "..." alone is any lines."""
    if not shown:
        return not got
    if shown[0] == '...':
        return any(output_matches(shown[1:], got[i:]) for i in range(len(got) + 1))
    return bool(got) and line_matches(shown[0], got[0]) and output_matches(shown[1:], got[1:])


def run_block(build, body):
    commands = []  # (command, shown lines)
    for line in body:
        if line.startswith('$ '):
            commands.append((line[2:], []))
        elif commands:
            commands[-1][1].append(line)
    while commands and commands[-1][1] and commands[-1][1][-1] == '':
        commands[-1][1].pop()
    script = ['exec 2>&1']
    for i, (command, _) in enumerate(commands):
        script.append(command)
        script.append("printf '\\n@@@ %d %%s\\n' $?" % i)
    script.append('for j in $(jobs -p); do kill $j; done; wait')
    # HOME too is the example's folder, for what the programs keep there.
    with tempfile.TemporaryDirectory(prefix='docs-example.') as folder:
        os.symlink(os.path.abspath(build), os.path.join(folder, 'build'))
        try:
            out = subprocess.run(['bash', '-c', '\n'.join(script)], cwd=folder,
                                 capture_output=True, text=True, timeout=120,
                                 env=dict(os.environ, LC_ALL='C', HOME=folder)).stdout
        except subprocess.TimeoutExpired:
            return ['the example did not end within 120 s']
    faults = []
    pieces = re.split(r'\n?@@@ (\d+) (\d+)\n', out)
    got = {}
    for k in range(1, len(pieces) - 1, 3):
        got[int(pieces[k])] = (int(pieces[k + 1]), pieces[k - 1] if k == 1 else pieces[k - 1])
    text_before = pieces[0]
    outputs = [text_before] + [pieces[k + 2] for k in range(1, len(pieces) - 2, 3)]
    for i, (command, shown) in enumerate(commands):
        if i not in got:
            faults.append('$ %s: did not run' % command)
            break
        status = got[i][0]
        text = outputs[i][:-1] if outputs[i].endswith('\n') else outputs[i]
        lines = text.split('\n') if text else []
        if status != 0:
            faults.append('$ %s: exit status %d, output:\n%s' % (command, status, outputs[i]))
        elif not output_matches(shown, lines):
            faults.append('$ %s: shown\n  %s\ngot\n  %s' % (command, '\n  '.join(shown), '\n  '.join(lines)))
    return faults


def check_examples(source, build):
    faults, count = [], 0
    for path in doc_files(source):
        with open(path) as f:
            text = f.read()
        for info, start, body in blocks(text):
            if info.split() != ['sh', 'runnable']:
                continue
            count += 1
            for fault in run_block(build, body):
                faults.append('%s:%d: %s' % (os.path.relpath(path, source), start, fault))
    if count == 0:
        faults.append('no runnable examples found')
    return faults


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ('names', 'examples'):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    check = check_names if sys.argv[1] == 'names' else check_examples
    faults = check(sys.argv[2], sys.argv[3])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
