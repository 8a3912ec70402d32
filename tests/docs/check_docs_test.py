#!/usr/bin/env python3
"""check_docs.py on a small tree of its own: each kind of fault it must
find in a README, and the forms it must let pass."""
import os
import stat
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402

FAKE_SERVER = '''#!/bin/sh
echo "Usage: urlstatd [--config FILE]"
echo "Settings of the configuration file:"
echo "  [general]"
echo "  unix_port = PATH         the UNIX socket"
'''


class Tree:
    """A source tree with a Makefile, docs/a.md and the client's table of
    settings, and a build whose bin/ holds a urlstatd that prints help."""

    def __init__(self, readme, more=None):
        self.dir = tempfile.TemporaryDirectory(prefix='check-docs.')
        self.source = os.path.join(self.dir.name, 'src')
        self.build = os.path.join(self.dir.name, 'build')
        files = {
            'Makefile': 'all:\n\techo\ntest: all\n',
            'README.md': readme,
            'docs/a.md': '# Top\n\nText.\n',
            'client/config.cpp': '{"system", "read_only", nullptr},\n',
            'man/page.1.in': '.TH PAGE 1\n',
        }
        files.update(more or {})
        for name, text in files.items():
            path = os.path.join(self.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        server = os.path.join(self.build, 'bin', 'urlstatd')
        os.makedirs(os.path.dirname(server))
        with open(server, 'w') as f:
            f.write(FAKE_SERVER)
        os.chmod(server, stat.S_IRWXU)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.dir.cleanup()

    def names(self):
        return check_docs.check_names(self.source, self.build)

    def examples(self):
        return check_docs.check_examples(self.source, self.build)


def expect_faults(test, cases, readme_of, check):
    """For each (case, fault) of cases: check on a tree whose README is
    readme_of(case) finds just that fault (a text of it), or none."""
    for case, fault in cases:
        with test.subTest(case=case):
            with Tree(readme_of(case)) as tree:
                faults = check(tree)
            if fault is None:
                test.assertEqual(faults, [])
            else:
                test.assertEqual(len(faults), 1, faults)
                test.assertIn(fault, faults[0])


def block(lines):
    return '```sh runnable\n' + '\n'.join(lines) + '\n```\n'


class Names(unittest.TestCase):
    cases = [
        # (what the README says, a text of the fault, or None for none)
        ('`make test`', None),
        ('`make deploy`', 'make deploy'),
        ('[a](docs/a.md#top)', None),
        ('[b](docs/b.md)', 'docs/b.md, which does not exist'),
        ('[a](docs/a.md#bottom)', 'a heading it does not have'),
        ('[here](#nowhere)', 'a heading it does not have'),
        ('`build/bin/urlstatd`', None),
        ('`build/bin/urlstatx`', 'build/bin/urlstatx'),
        ('```\n[general]\nunix_port = /tmp/s\n[system]\nread_only = 1\n```', None),
        ('```\n[general]\ncolour = red\n```', 'general/colour'),
        ('| `unix_port` | general | path |', None),
        ('| `read_only` | general | 0 or 1 |', 'general/read_only'),
        ('`urlstatd --config try.conf`', None),
        ('`build/bin/urlstatd --daemon`', 'urlstatd --daemon'),
        ('`docs/a.md` and `client/config.cpp`', None),
        ('`scripts/none.sh`', 'scripts/none.sh'),
    ]

    def test_each_case(self):
        expect_faults(self, self.cases, lambda readme: textwrap.dedent(readme) + '\n',
                      Tree.names)


class ManPages(unittest.TestCase):
    def test_an_option_of_the_help_missing_from_the_page_is_a_fault(self):
        cases = [('.B \\-\\-config " file"\n', []),
                 ('.B \\-\\-configure\n', ['man/urlstatd.8.in: no --config, which urlstatd --help names'])]
        for page, faults in cases:
            with self.subTest(page=page):
                with Tree('', {'man/urlstatd.8.in': page}) as tree:
                    self.assertEqual(tree.names(), faults)


class Examples(unittest.TestCase):
    cases = [
        # (the block's lines, a text of the fault, or None)
        (['$ echo hi', 'hi'], None),
        (['$ echo hi', 'ho'], 'shown'),
        (['$ echo hi'], 'shown'),
        (['$ false'], 'exit status 1'),
        (["$ printf 'a\\nb\\nc\\n'", '...', 'c'], None),
        (["$ printf 'a\\nb\\n'", 'a'], 'shown'),
        (['$ echo x1y', 'x...y'], None),
        (['$ echo out; echo err >&2', 'out', 'err'], None),
        (['$ test -x build/bin/urlstatd'], None),
        (['$ sleep 30 &', '$ echo left'], 'shown'),
    ]

    def test_each_case(self):
        expect_faults(self, self.cases, block, Tree.examples)

    def test_a_readme_without_examples_is_a_fault(self):
        with Tree('No examples.\n') as tree:
            self.assertEqual(tree.examples(), ['no runnable examples found'])


if __name__ == '__main__':
    unittest.main()
