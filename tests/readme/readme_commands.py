#!/usr/bin/env python3
"""Runs the commands of README.md and of docs/ as a new user would type them.

    readme_commands.py SOURCE_DIR BUILD_DIR

Every line of their shell code blocks (``` blocks without a language)
is either run or skipped for a stated reason: `make` lines (this test runs
inside `make test`), lines that open the window (they need a display) and the
headless network runs (they need peers). The others run in order, each with
`sh -c` exactly as written, in one scratch folder that looks like the source
tree: every entry of the source folder is linked into it, and
`build-release`, the folder the README's commands name, is this build. So a
renamed option, folder or file fails here instead of in a new user's hands.
Only the picture's size and the number of passes are made small.

Each kind of command the README promises must be there and succeed: the
render tool, its resume of saved render data, the export tool, and the
program's --help and --version. A command skipped here is still read: the
files and folders it names must be there, and each option of the program
must be one its --help lists.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

README_MOST = 15000
SMALL = {'--width': '48', '--height': '32', '--passes': '2'}


def code_lines(readme):
    """(line number, text) of every line of the shell code blocks."""
    lines, inside, shell = [], False, False
    with open(readme, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            text = line.rstrip('\n')
            fence = re.match(r'^\s*```\s*(\S*)', text)
            if fence:
                if inside:
                    inside = False
                else:
                    inside, shell = True, fence.group(1) in ('', 'sh', 'shell', 'bash')
                continue
            if inside and shell and text.strip() and not text.lstrip().startswith('#'):
                lines.append((number, text.strip()))
    return lines


def skip_reason(command):
    words = command.split()
    if words[0] == 'make':
        return 'a make command (this test runs inside make test)'
    if words[0] == 'xvfb-run':
        return 'opens the window (needs a display)'
    if '--headless' in words:
        return 'a network render (needs peers)'
    program = os.path.basename(words[0])
    if program == 'candelorix' and not {'--help', '--version', '-h'} & set(words):
        return 'opens the window (needs a display)'
    return None


def kind(command):
    words = command.split()
    if os.path.basename(words[0]) == 'render_bench':
        return 'render tool, resumed' if '--resume' in words else 'render tool'
    if words[0] == 'ruby' and any(w.endswith('export_model.rb') for w in words):
        return 'export tool'
    if os.path.basename(words[0]) == 'candelorix':
        return 'program --version' if '--version' in words else 'program --help'
    return 'other'


def unknown_in_skipped(command, folder, program_help):
    """What a command that is not run names and the tree or the program lacks."""
    words = shlex.split(command.split(' #')[0])
    if words[0] == 'make':
        return []  # the make targets are checked with make -n
    missing = []
    for word in words[1:] if words[0] == 'xvfb-run' else words:
        if '/' in word and not word.startswith(('-', '/')) and ':' not in word:
            if not os.path.exists(os.path.join(folder, word)):
                missing.append(f'no file or folder {word}')
    if any(os.path.basename(w) == 'candelorix' for w in words):
        after = words[[os.path.basename(w) for w in words].index('candelorix') + 1:]
        for word in after:
            if word.startswith('--') and not re.search(r'(^|[\s\[|])%s\b' % re.escape(word), program_help):
                missing.append(f'an option {word} that candelorix --help does not list')
    return missing


def smaller(command):
    """The command with small sizes and few passes."""
    for option, value in SMALL.items():
        command = re.sub(r'(%s)(\s+)\d+' % re.escape(option), r'\g<1>\g<2>' + value, command)
    return command


def scratch_tree(source, build):
    folder = tempfile.mkdtemp(prefix='cx-readme-')
    for entry in os.listdir(source):
        if entry.startswith('build') or entry == '.git':
            continue
        os.symlink(os.path.join(source, entry), os.path.join(folder, entry))
    os.symlink(build, os.path.join(folder, 'build-release'))
    return folder


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source, build = (os.path.abspath(a) for a in argv)
    # (where, command): README.md first, then the documents of docs/ by name,
    # each block's lines in order (a document's commands may use what an
    # earlier one of the same file made)
    pages = ['README.md'] + sorted(os.path.join('docs', n) for n in os.listdir(os.path.join(source, 'docs'))
                                   if n.endswith('.md'))
    commands = [(f'{page}:{number}', text) for page in pages
                for number, text in code_lines(os.path.join(source, page))]
    failures, ran = [], {}
    # the README is the page a newcomer reads in a few minutes; the rest is docs/'s
    size = os.path.getsize(os.path.join(source, 'README.md'))
    if size > README_MOST:
        failures.append(f'README.md holds {size} bytes, more than {README_MOST}: move the detail to docs/')
    folder = scratch_tree(source, build)
    env = dict(os.environ)
    # the user's settings stay untouched; the export tool takes this build's extension
    env['CANDELORIX_CONFIG_DIR'] = os.path.join(folder, '.config')
    env['CANDELORIX_EXTENSION'] = os.path.join(build, 'extension', 'CandelorixExtension.so')
    # what the README's make commands build: each is a target of the
    # Makefile, and what a later command runs out of build-release/ is one of
    # the CMake targets they build there
    built = set()
    for number, command in commands:
        words = command.split('#')[0].split()
        if words and words[0] == 'make':
            dry = subprocess.run(['make', '-n', '-C', source] + words[1:], capture_output=True, text=True,
                                 env=env, check=False)
            if dry.returncode != 0:
                failures.append(f'{number}: {command}: no such make target\n{dry.stderr}')
            for line in dry.stdout.splitlines():
                if '-B build-release' in line or ' build-release ' in line + ' ':
                    parts = line.split()
                    if '--target' in parts:
                        built.update(parts[parts.index('--target') + 1:])
    program_help = subprocess.run([os.path.join(build, 'candelorix'), '--help'], capture_output=True,
                                  text=True, env=env, timeout=600, check=False).stdout
    try:
        for number, command in commands:
            reason = skip_reason(command)
            if reason:
                print(f'{number}: skipped ({reason}): {command}')
                for what in unknown_in_skipped(command, folder, program_help):
                    failures.append(f'{number}: {command}: {what}')
                continue
            needs = [os.path.splitext(os.path.basename(w))[0] for w in command.split()
                     if w.startswith('build-release/')]
            if kind(command) == 'export tool':
                needs.append('CandelorixExtension')
            for target in needs:
                if target not in built:
                    failures.append(f'{number}: {command}: no make command of the README builds '
                                    f'{target} in build-release/')
            run = smaller(command)
            print(f'{number}: {run}', flush=True)
            result = subprocess.run(['sh', '-c', run], cwd=folder, env=env, capture_output=True, text=True,
                                    timeout=600, check=False)
            if result.returncode != 0:
                failures.append(f'{number}: exit {result.returncode}: {command}\n'
                                f'{result.stdout}{result.stderr}')
                continue
            k = kind(command)
            ran[k] = ran.get(k, 0) + 1
            # what each kind must leave behind
            words = run.split()
            if k.startswith('render tool') and '--out' in words:
                out = os.path.join(folder, words[words.index('--out') + 1])
                if not os.path.isfile(out) or os.path.getsize(out) == 0:
                    failures.append(f'{number}: wrote no picture {out}')
            if k.startswith('render tool') and '--save-data' in words:
                out = os.path.join(folder, words[words.index('--save-data') + 1])
                if not os.path.isfile(out) or os.path.getsize(out) == 0:
                    failures.append(f'{number}: wrote no render data {out}')
            if k == 'export tool':
                out = os.path.join(folder, [w for w in words if w.endswith('.cmz')][-1])
                if not os.path.isfile(out) or os.path.getsize(out) == 0:
                    failures.append(f'{number}: wrote no model file {out}')
            if k == 'program --version' and not result.stdout.startswith('Candelorix '):
                failures.append(f'{number}: no version: {result.stdout}')
            if k == 'program --help' and 'Usage: candelorix' not in result.stdout:
                failures.append(f'{number}: no usage: {result.stdout}')
        for k in ('render tool', 'render tool, resumed', 'export tool', 'program --help', 'program --version'):
            if not ran.get(k):
                failures.append(f'README.md and docs/ show no {k} command that runs')
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print('\n'.join(failures), file=sys.stderr)
        return 1
    print(f'{sum(ran.values())} commands of README.md and docs/ ran as written')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
