#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/.

Run from anywhere: python3 fuzz/make_seeds.py.  The files it writes are
kept in the tree; inputs found by fuzzing that showed a fault are kept
there too, under names of their own (this script leaves them alone).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
END = b"-100:\n"


def pkt(payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return struct.pack("<I", len(payload)) + payload


def row(*values):
    out = b""
    for v in values:
        if v is None:
            out += b"-2:"
        else:
            v = v.encode() if isinstance(v, str) else v
            out += str(len(v)).encode() + b":" + v
    return out


def field(table, name, type_, length, not_null="N", unique="N"):
    return row(table, name, str(type_), str(length), not_null, unique)


def select(header, rows, fields):
    return pkt(header) + b"".join(pkt(r) for r in rows) + pkt(END) + \
        b"".join(pkt(f) for f in fields) + pkt(END)


def catalog(names):
    return b"".join(pkt(row(n)) for n in names) + pkt(END)


FIELDS_AB = [field("t", "a", 2, 10, "Y", "Y"), field("t", "b", 1, 4)]
SELECT_AB = select("2:2\n", [row("x", "1"), row(None, ""), row("a:b\nc", "-7")], FIELDS_AB)

# The replies of the session after the first query, in the harness's order:
# databases, tables, fields, index, sequence, statistics, select db, create
# db, copy db, and two more queries.
REST = (catalog(["urlDB", "another"]) + catalog(["url"]) +
        b"".join(pkt(f) for f in [field("url", "url_name", 2, 255, "Y", "N"),
                                  field("url", "amount", 1, 4),
                                  field("url", "f_html", 6, 65535)]) + pkt(END) +
        catalog(["url_name", "amount"]) + pkt("0:1:42\n") +
        pkt("Server version 23\n") + pkt("Uptime 12 s\n") + pkt(END) +
        pkt("0:\n") + pkt("0:\n") + pkt("0:\n") +
        select("1:1\n", [row("c1")], [field("u", "c", 2, 5)]) +
        select("0:1\n", [], [field("v", "d", 3, 8)]))

FAIL = pkt("-1:Access denied\n")

REPLY = {
    "session": SELECT_AB + REST,
    "select_empty": select("0:2\n", [], FIELDS_AB) + REST,
    "select_nulls_only": select("2:3\n", [row(None, None, None)] * 2,
                                [field("t", "x", 5, 0)] * 3) + REST,
    "select_failure": pkt("-1:Unknown table 't'\n") + REST,
    "select_failure_without_text": pkt("-1\n") + REST,
    "update_count": pkt("3\n") + REST,
    "update_count_zero_fields": pkt("7:0\n") + REST,
    "every_request_refused": pkt("-1:Syntax error near 'form'\n") + FAIL * 11,
    "failure_in_rows": pkt("2:1\n") + pkt(row("a")) + FAIL + REST,
    "failure_in_descriptions": pkt("1:1\n") + pkt(row("a")) + pkt(END) + FAIL + REST,
    "more_descriptions_than_columns": select("1:1\n", [row("a")],
                                             [field("t", "a", 2, 1), field("t", "b", 2, 1)]) + REST,
    "fewer_descriptions_than_columns": select("1:3\n", [row("a", "b", "c")],
                                              [field("t", "a", 2, 1)]) + REST,
    "malformed_row": select("2:2\n", [row("a", "b"), b"1:x9:ab", row("c", "d")], FIELDS_AB) + REST,
    "fewer_values_than_columns": select("1:3\n", [row("a")], FIELDS_AB) + REST,
    "null_in_description": select("1:1\n", [row("a")],
                                  [row("t", None, "1", "4", "N", "N")]) + REST,
    "short_description": select("1:1\n", [row("a")], [row("t", "a")]) + REST,
    "catalog_lists_empty": pkt("0\n") + pkt(END) * 4 + pkt("0:1:1\n") + pkt(END) +
                           pkt("0:\n") * 3,
    "catalog_list_failures": pkt("0\n") + FAIL * 4 + FAIL + pkt("-1:denied\n") + FAIL * 3,
    "catalog_malformed_rows": pkt("0\n") + pkt("3abc") + pkt(END) + pkt("-5:abc") + pkt(END) +
                              pkt(row("t", "a", "1")) + pkt(END) + REST,
    "sequence_without_numbers": pkt("0\n") + catalog([]) * 2 + pkt(END) + catalog([]) +
                                pkt("0:\n") + pkt(END) + pkt("0:\n") * 3,
    "stats_lines_with_percent": pkt("0\n") + catalog([]) * 2 + pkt(END) + catalog([]) +
                                pkt("0:1:1\n") + pkt("100% %s %n\n") + pkt(END) + pkt("0:\n") * 3,
    "large_value": select("1:1\n", [row("v" * 100000)], [field("t", "big", 6, 100000)]) + REST,
    "full_packet": pkt("1:1\n") + pkt(row("w" * (131072 - 7))) + pkt(END) +
                   pkt(field("t", "w", 6, 131065)) + pkt(END) + REST,
    "packet_too_large": pkt("1:1\n") + struct.pack("<I", 131073) + b"x" * 16,
    "negative_length": pkt("1:1\n") + struct.pack("<i", -5) + b"x" * 16,
    "lost_in_header": struct.pack("<I", 4) + b"1:",
    "lost_in_rows": pkt("2:2\n") + pkt(row("x", "1")) + struct.pack("<I", 10) + b"3:ab",
    "empty_packet": pkt(""),
    "huge_field_count": pkt("1:2000000000\n") + pkt(row("a")) + pkt(END) + pkt(END) + REST,
    "many_rows": select("200:1\n", [row(str(i)) for i in range(200)], [field("t", "n", 1, 4)]) + REST,
    "empty": b"",
}

CONFIG = {
    "every_setting": """[general]
msql_user  = msql
admin_user = root
pid_file   = %I/msql2.pid
inst_dir   = /srv/urlstat
db_dir     = %I/msqldb
tcp_port   = 1114
unix_port  = %I/msql2.sock

[system]
msync_timer    = 120
host_lookup    = true
read_only      = false
remote_access  = 0
local_access   = 1
query_log      = TRUE
query_log_file = %I/query.log
query_timeout  = 30

[w3-msql]
auth_host     = NULL
footer        = 1
force_private = False
force_suffix  = .msql
""",
    "comments_and_blanks": "# a comment\n\n   # indented comment\n\t\n[general]\n  tcp_port=81 # old\n\r\n",
    "null_values": "[general]\nunix_port NULL\ninst_dir NULL\n[w3-msql]\nauth_host NULL\nforce_suffix null\n",
    "expansion": "[general]\ninst_dir /opt/db\nunix_port a%I%Ib\npid_file %%I/%i/%x%\ndb_dir /x/%I\n",
    "bad_values": "[general]\ntcp_port yes\ntcp_port -5\ntcp_port\nnosuch 1\nport 80\n[General]\nTcp_Port 80\n",
    "big_number": "[system]\nmsync_timer 99999999999\n",
    "headers": "tcp_port 80\n[general\ntcp_port 80\n[]\ntcp_port 81\n[" + "s" * 100 + "]\nx 1\n",
    "long_comment": "[system]\n# " + "c" * 157 + "read_only = 1\n",
    "long_line": "[general]\nunix_port /" + "d" * 5000 + "\n",
    "delimiters_only": "[general]\n" + "=" * 159 + "\n==\n",
    "no_final_line_end": "[system]\nread_only = 1",
    "crlf": "[general]\r\ntcp_port = 90\r\n",
    "empty": "",
}


def wire(count, payload):
    return bytes([count]) + (payload if isinstance(payload, bytes) else payload.encode())


WIRE = {
    "row_two_values": wire(2, row("abc", "de")),
    "row_with_null": wire(3, row("a", None, "")),
    "row_runs_past": wire(2, b"1:x9:ab"),
    "row_negative_length": wire(1, b"-5:abc"),
    "row_without_colon": wire(1, b"3abc"),
    "row_trailing_bytes": wire(1, row("a") + b"junk"),
    "greeting": wire(0, b"0:23:urlstatd 1.1.0\n"),
    "greeting_refused": wire(0, b"-1:Access denied\n"),
    "greeting_without_text": wire(0, b"0:23"),
    "failure_reply": wire(0, b"-1:" + b"e" * 300 + b"\n"),
    "end_marker": wire(0, END),
    "signs_and_spaces": wire(4, b"  +2:ab -2: 0:\t1:x"),
    "big_number": wire(1, b"99999999999999:x"),
}


def request(code, *texts):
    return pkt(str(code) + ":" + ":".join(texts) + "\n")


SERVER_PACKETS = {
    "session": pkt("vemlo\n") + request(2, "urlDB") +
               request(3, "select url_name, amount from url where amount > 3") +
               request(4) + request(5) + request(6, "url") + request(11, "url", "idx") +
               request(13, "url") + request(12) + request(1),
    "administration": pkt("root\n") + request(7, "newDB") + request(15, "newDB", "copyDB") +
                      request(14, "copyDB", "movedDB") + request(8, "movedDB") + request(9) +
                      request(10),
    "empty_payload": pkt(""),
    "full_packet": pkt("3:" + "x" * (131072 - 3) + "\n"),
    "too_large": struct.pack("<I", 131073) + b"x" * 8,
    "negative_length": struct.pack("<i", -1) + b"x" * 8,
    "cut_in_prefix": b"\x05\x00",
    "cut_in_payload": struct.pack("<I", 20) + b"3:select",
    "empty": b"",
}

SERVER_SQL = {
    "create_table": "create table t (a int not null, b uint, c char(10), d text(500), "
                    "e real, f date, g time, h money)",
    "drop_table": "drop table t",
    "create_index": "create index i on t (a, b)",
    "create_unique_index": "create unique index u on t (c)",
    "drop_index": "drop index i",
    "drop_index_from": "drop index i from t",
    "create_sequence": "create sequence on t",
    "create_sequence_step_value": "create sequence on t step 5 value 100",
    "drop_sequence": "drop sequence from t",
    "select_star": "select * from url",
    "select_where": "select url_name, amount from url where amount >= 3 and not (cache < 2 "
                    "or f_id <> 1) order by amount desc, url_name asc limit 10",
    "select_null_tests": "select a from t where b is null or c is not null",
    "select_like": "select a from t where a like 'http%' or a clike '_WW%' or a not like "
                   "'%x' or a not clike 'y%'",
    "select_qualified": "select t.a, t.b from t where t.a = 'O\\'Brien'",
    "insert": "insert into url (url_name, amount, cache, f_id) values ('a\\'b', 1, 10, -1)",
    "insert_nulls": "insert into t (a, b, c) values (NULL, -1.5, '')",
    "update": "update url set amount = amount, cache = 3, url_time = 'C:\\\\dir' where f_id = 1",
    "delete": "delete from url where url_name = 'x'",
    "delete_all": "delete from t;",
    "refused_attach": "attach database 'x' as y",
    "refused_pragma": "pragma table_info(url)",
    "two_statements": "select * from t; drop table t",
    "unterminated_text": "select a from t where a = 'open",
    "sqlite_name": "select * from sqlite_master",
    "select_two_tables": "select url.url_name, t.a from url, t where url.f_id = t.a",
    "insert_without_columns": "insert into t values (1, 'x', 2.5, .5, 1e20)",
    "number_too_large": "insert into t (e) values (1e400)",
    "like_escape": "select a from t where a like '100\\\\%%' or a clike 'a\\\\_b'",
    "money_date_time": "insert into t (h, f, g) values (12.345, '2020-02-29', '23:59:59')",
    "column_twice": "update t set a = 1, a = 2",
    "select_aggregates": "select url_name, sum(visits), count(*), min(day), max(day) from "
                         "url_day where day between '2024-01-01' and '2024-12-31' group by "
                         "url_name collate nocase order by sum(visits) desc, url_name limit 10",
    "select_in_collate": "select a from t where a collate nocase in ('X', 'y\\'z') and b not "
                         "in (1, -2.5) and c not between 'a' and 'b'",
    "empty": "",
}

# Statements on the fuzz targets' catalog (sql_catalog.h): t (k, n, u, r,
# m, s, x, d, h; unique s, unique (n, d)), w (k, s), index ti on t.
SERVER_PGSQL = {
    "select_star_two": "select * from t, w where t.k = w.k",
    "select_where": "select k, s from t where n >= 3 and not (u < 2 or r <> 1.5) and "
                    "m = n and s collate nocase <= x order by k desc, s limit 10",
    "select_patterns": "select k from t where s like 'a\\%%' or x clike '_b%' or s not "
                       "clike 'abc' or s clike 'ABC'",
    "select_in_between": "select k from t where s collate nocase in ('a', 'B') and r not in "
                         "(1, 2.5) and d between '2024-01-01' and '2024-12-31'",
    "select_group_nocase": "select s, count(*), sum(m), min(d) from t group by s collate "
                           "nocase order by s, sum(m) desc",
    "select_distinct": "select distinct s, k from t order by s",
    "select_nulls": "select k from t where s is null or x = null or h is not null",
    "insert_rows": "insert into t (k, n, s, m) values (1, 2, 'a', 1.25), (2, null, 'b', -3)",
    "insert_positional": "insert into w values (1, 'x')",
    "upsert": "insert into t (k, n, d, s) values (1, 2, '2024-01-01', 'a') on conflict (d, n) "
              "do update set u = excluded.u, k = k + excluded.k, m = greatest(m, excluded.m)",
    "upsert_nothing": "insert into t (k, s) values (1, 'a') on conflict (s) do nothing",
    "update_arith": "update t set n = n - 5, u = greatest(u, 7), s = 'z' where k = 1",
    "delete": "delete from t where m < 10 and s collate nocase = x",
    "create_table": "create table v (a int not null, b uint, c char(10), d text(500), "
                    "e real, f date, g time, h money)",
    "create_index": "create unique index i2 on t (s collate nocase, k)",
    "drop_index": "drop index ti from t",
    "drop_table": "drop table w",
}

SERVER_ACCESS = {
    "readme_example": """# comment: from '#' to the end of the line
[urlDB]                 # rules for database urlDB
read  = www, alice      # local users who may read (select, lists)
write = alice           # local users who may write; writing includes reading
tcp   = read            # what TCP clients may do: none | read | write
[*]                     # every database without a section of its own
read  = *               # '*' = every local user
""",
    "every_level": "[a]\ntcp = none\n[b]\ntcp = write\nwrite = *\n[c]\nread = x y,z\n",
    "bad_section": "[urlDB\nread = www\n",
    "second_default": "[*]\n[*]\n",
    "second_tcp": "[a]\ntcp = read\ntcp = write\n",
    "rule_before_section": "read = www\n",
    "bad_user": "[a]\nread = w!w\n",
    "unknown_key": "[a]\nadmin = root\n",
    "no_final_line_end": "[a]\nread = www",
    "empty": "",
}

with open(os.path.join(HERE, "..", "etc", "access")) as f:
    SERVER_ACCESS["etc_example"] = f.read()

# The round-trip targets read a few numbers (a byte each), then texts that
# end at a NUL byte.
IMPORT_LINE = {
    "plain": b"abcdefgh\0" + b"192.168.1.1\0frank\0GET\0/index.html?a=b\0",
    "escapes": bytes(range(1, 13)) + b'10.0.0.1\0us"er\\\0POST\0/a%20b\t\x01\x7f\xff\0'
               b'1.0\0http://r.example/"q"\0Mozilla/5.0 (X11; \xc3\xa6)\n\0',
}

REPORT_WRITERS = {
    "mixed": b"\x03*x\0http://www.dr.dk/\0\x09\x10http://a.example/<b>&\"quote\",\r\n\0"
             b"\x01\x02\xff\xfe\xed\xa0\x80\xc2\x9b\x1b[2J\0\x05",
    "empty": b"\0",
}

TYPED_VALUES = {
    "money": b"12.345\0" + struct.pack(">d", 3.141592653589793),
    "small": b"-0.005e1\0" + bytes([0x7f, 0xef]) + b"\xff" * 6,
    "date": b"2024-02-29\0" + struct.pack(">d", 2.0 ** 53 + 0.0)[:2] + b"\0" * 6,
    "time": b"23:59:60\0",
    "big": b"1e18\0",
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


write("reply", REPLY)
write("config", CONFIG)
write("wire", WIRE)
write("server_packets", SERVER_PACKETS)
ON_CATALOG = {"catalog_" + name: text for name, text in SERVER_PGSQL.items()}
write("server_sql", dict(SERVER_SQL, **ON_CATALOG))
write("server_pgsql", dict(SERVER_SQL, **ON_CATALOG))
write("server_access", SERVER_ACCESS)
write("import_line", IMPORT_LINE)
write("report_writers", REPORT_WRITERS)
write("typed_values", TYPED_VALUES)
