"""Reader for the sectioned case files of the script and terminal test runners.

A case file is a list of cases. Lines starting with '#' before the first case are
comments. A case starts with a line "=== name" and holds sections, each opened by a
header line "--- section [words]" and made of the lines up to the next header.

    === name of the case
    --- script
    echo hi
    --- stdout
    hi

A body keeps its final newline unless the header carries the word -n. Blank lines
just before a "===" line or the end of the file separate cases and belong to no
section: output that ends in a blank line is written before another section (such
as "--- status"). A body line that must begin with "---" or "===" is written with a
backslash before it ("\\---"), which is removed. Files are read as Latin-1, so every byte of a case survives
unchanged into scripts, fixtures and expected output.
"""

import os
import re
import shlex

KINDS = ("dos16", "os2", "dos32")

# The hosts a case can apply to: the Linux builds, and the Windows console build
# (run under Wine).
HOSTS = ("linux", "win32")

# The program name of each build, for callers that are handed only a path.
KIND_OF_PROGRAM = {"quillon": "dos16", "quillon2": "os2", "quillon32": "dos32"}


class CaseFileError(Exception):
    """A malformed case file; the message names the file and line."""


class Section:
    """One section: its name, the words after the name, the body and the line of its header."""

    def __init__(self, name, words, line):
        self.name = name
        self.words = words
        self.line = line
        self.lines = []

    @property
    def no_newline(self):
        return "-n" in self.words

    @property
    def operands(self):
        return [w for w in self.words if w != "-n"]

    def text(self):
        if not self.lines:
            return ""
        body = "\n".join(self.lines) + "\n"
        return body[:-1] if self.no_newline else body


class Case:
    """One case: name, file, line of its "===" header and its sections in order."""

    def __init__(self, name, path, line):
        self.name = name
        self.path = path
        self.line = line
        self.sections = []
        # sections written before the first case of the file, which apply to every
        # case that has none of its own (a table's "--- hosts")
        self.defaults = []

    def all(self, name):
        return [s for s in self.sections if s.name == name]

    def get(self, name):
        found = self.all(name) or [s for s in self.defaults if s.name == name]
        return found[0] if found else None

    def where(self, section=None):
        line = section.line if section else self.line
        return f"{self.path}:{line}"


HEADER = re.compile(r"^(===|---)(?:\s+(.*))?$")


def parse_text(text, path, sections, repeatable=("file",), file_wide=()):
    """Parses the text of a case file into a list of Case.

    sections lists the section names this kind of file allows; a name in repeatable
    may occur more than once in a case. A section named in file_wide may also stand
    before the first case, and then applies to every case without one of its own.
    Raises CaseFileError on the first fault."""
    cases = []
    case = None
    section = None
    defaults = []
    for number, raw in enumerate(text.split("\n"), 1):
        header = HEADER.match(raw)
        if header is None:
            if case is None and section is None:
                if raw.startswith("#") or raw.strip() == "":
                    continue
                raise CaseFileError(f"{path}:{number}: text before the first '===' line")
            if section is None:
                if raw.strip() == "":
                    continue
                raise CaseFileError(f"{path}:{number}: text outside a section")
            if raw.startswith("\\---") or raw.startswith("\\==="):
                raw = raw[1:]
            section.lines.append(raw)
            continue
        mark, rest = header.group(1), (header.group(2) or "").strip()
        if mark == "===":
            drop_separator_lines(section)
            if not rest:
                raise CaseFileError(f"{path}:{number}: a case needs a name")
            if any(c.name == rest for c in cases):
                raise CaseFileError(f"{path}:{number}: second case named '{rest}'")
            case = Case(rest, path, number)
            case.defaults = defaults
            cases.append(case)
            section = None
            continue
        words = rest.split()
        if not words:
            raise CaseFileError(f"{path}:{number}: '---' without a section name")
        name = words[0]
        if case is None:
            if name not in file_wide:
                raise CaseFileError(f"{path}:{number}: section before the first '===' line")
            if any(s.name == name for s in defaults):
                raise CaseFileError(f"{path}:{number}: second '{name}' section for the file")
            section = Section(name, words[1:], number)
            defaults.append(section)
            continue
        if name not in sections:
            raise CaseFileError(f"{path}:{number}: unknown section '{name}'")
        if name not in repeatable and case.all(name):
            raise CaseFileError(f"{path}:{number}: second '{name}' section in '{case.name}'")
        section = Section(name, words[1:], number)
        case.sections.append(section)
    drop_separator_lines(section)
    return cases


def drop_separator_lines(section):
    """Removes the blank lines that end the last section of a case."""
    while section is not None and section.lines and section.lines[-1].strip() == "":
        section.lines.pop()


def read_case_files(directories, suffix, sections, repeatable=("file",), file_wide=()):
    """Reads every file ending in suffix in the directories (not below them), sorted by
    name. Returns (cases, errors): errors are the CaseFileError texts of bad files."""
    cases, errors = [], []
    for directory in directories:
        try:
            names = sorted(n for n in os.listdir(directory) if n.endswith(suffix))
        except OSError as err:
            errors.append(f"{directory}: {err.strerror}")
            continue
        for name in names:
            path = os.path.join(directory, name)
            with open(path, encoding="latin-1", newline="") as handle:
                text = handle.read()
            try:
                cases.extend(parse_text(text, path, sections, repeatable, file_wide))
            except CaseFileError as err:
                errors.append(str(err))
    return cases, errors


def substitute(text, directory, shell):
    """@DIR@ becomes the case directory, @SHELL@ the shell and @BIN@ the directory
    the shell lies in (where the test programs built beside it are)."""
    binary = shell.rsplit("/", 1)[0] if "/" in shell else "."
    return (text.replace("@DIR@", directory).replace("@SHELL@", shell)
            .replace("@BIN@", binary))


def builds_of(case):
    """The builds a case applies to: the words of its builds section, or every build."""
    section = case.get("builds")
    if section is None:
        return set(KINDS)
    kinds = set(section.text().split())
    unknown = kinds - set(KINDS)
    if unknown:
        raise CaseFileError(f"{case.where(section)}: unknown build '{sorted(unknown)[0]}'")
    return kinds


def hosts_of(case):
    """The hosts a case applies to: the words of its hosts section (or of its file's),
    or every host."""
    section = case.get("hosts")
    if section is None:
        return set(HOSTS)
    # '#' starts a comment: the reason a case is for one host only
    hosts = set(w for line in section.lines for w in line.split("#", 1)[0].split())
    unknown = hosts - set(HOSTS)
    if unknown:
        raise CaseFileError(f"{case.where(section)}: unknown host '{sorted(unknown)[0]}'")
    if not hosts:
        raise CaseFileError(f"{case.where(section)}: hosts section names no host")
    return hosts


def split_args(case, default, directory, shell):
    """The shell's arguments: the args body split as a shell splits words with '...'
    and "..." quoting, @DIR@ and @SHELL@ replaced in each word; default when absent."""
    section = case.get("args")
    if section is None:
        return list(default)
    try:
        words = shlex.split(section.text(), posix=True)
    except ValueError as err:
        raise CaseFileError(f"{case.where(section)}: args: {err}")
    return [substitute(w, directory, shell) for w in words]


def env_changes(case):
    """The env section as a list of (name, value or None for removal), unsubstituted."""
    section = case.get("env")
    if section is None:
        return []
    changes = []
    for offset, line in enumerate(section.lines, 1):
        if line.strip() == "":
            continue
        name, equals, value = line.partition("=")
        if not equals or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            raise CaseFileError(f"{case.path}:{section.line + offset}: env line is not NAME=value")
        changes.append((name, value if value != "" else None))
    return changes


def make_env(base, changes, directory, shell):
    """base updated by the env changes, with @DIR@ and @SHELL@ replaced in values."""
    env = dict(base)
    for name, value in changes:
        if value is None:
            env.pop(name, None)
        else:
            env[name] = substitute(value, directory, shell)
    return env


def write_fixtures(case, directory, shell, seen_directory=None):
    """Writes every file section below directory. Names must stay inside it. The word
    +x after the name ("--- file bin/prog +x") makes the file executable. @DIR@ in a
    body stands for seen_directory when given: the directory as the shell names it."""
    for section in case.all("file"):
        names = [w for w in section.operands if w != "+x"]
        if len(names) != 1:
            raise CaseFileError(f"{case.where(section)}: file needs exactly one name")
        relative = os.path.normpath(names[0])
        if os.path.isabs(relative) or relative == ".." or relative.startswith("../"):
            raise CaseFileError(f"{case.where(section)}: file name leaves the case directory")
        # the table is read byte for byte (latin-1): the name gets its bytes back
        path = os.path.join(directory, os.fsdecode(relative.encode("latin-1")))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(substitute(section.text(), seen_directory or directory,
                                    shell).encode("latin-1"))
        if "+x" in section.operands:
            os.chmod(path, 0o755)


def kind_of_shell(path):
    """The build kind a shell's file name tells, or None."""
    return KIND_OF_PROGRAM.get(os.path.basename(path))


def quote_words(words):
    return " ".join(shlex.quote(w) for w in words)
