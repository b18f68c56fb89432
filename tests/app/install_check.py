"""Checks the README's install line as a new user meets it: the tree is
built by the README's own build command (the `cmake --build` line of
scripts/run), starting from what a fresh clone has (every file the install
copies that a build step makes is removed first), then installed into a
scratch prefix by the README's install line. Checks what the application
menu needs: the program (stripped, as the line asks), a valid desktop entry
and the icon it names in every hicolor size, each file as large as its
folder says."""
import configparser
import os
import pathlib
import re
import shlex
import shutil
import struct
import subprocess
import sys

SIZES = [16, 24, 32, 48, 64, 128, 256]


def fail(text):
    print("install check: " + text)
    sys.exit(1)


def png_size(path):
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def run_build_command(source, build):
    """The build line of scripts/run, run on this build tree."""
    lines = [l.strip() for l in (source / "scripts/run").read_text().splitlines()]
    builds = [l for l in lines if l.startswith("cmake --build ")]
    if len(builds) != 1:
        fail("scripts/run has no single `cmake --build` line")
    words = shlex.split(builds[0])
    if words[2] != "build":
        fail("scripts/run builds elsewhere than build/: " + builds[0])
    configure = [l for l in lines if l.startswith("cmake -S ")]
    if len(configure) != 1 or "-G Ninja" not in configure[0]:
        fail("scripts/run does not configure one Ninja tree")
    words[2] = str(build)
    done = subprocess.run(words, cwd=source, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        fail("the build command of scripts/run failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])


def install_command(source, cmake, build, prefix):
    """The README's install line, on this build tree and into the prefix."""
    lines = re.findall(r"`(cmake --install build [^`]*)`", (source / "README.md").read_text().replace("\n", " "))
    if len(lines) != 1:
        fail("the README has no single `cmake --install build ...` line")
    words = shlex.split(lines[0])
    if "--prefix" not in words[:-1]:
        fail("the README's install line names no prefix: " + lines[0])
    words[0], words[2] = cmake, str(build)
    words[words.index("--prefix") + 1] = str(prefix)
    return words


def stripped(program):
    """Whether the program carries neither a symbol table nor debugging data."""
    done = subprocess.run(["readelf", "-S", "--wide", str(program)], capture_output=True, text=True)
    if done.returncode != 0:
        fail("readelf failed on " + str(program) + ":\n" + done.stderr)
    return not re.search(r"\s\.(symtab|debug_info)\s", done.stdout)


def built_by_a_step(build, path):
    """Whether a build step (not the configure) makes this file."""
    rel = os.path.relpath(path, build)
    done = subprocess.run(["ninja", "-C", str(build), "-t", "query", rel], capture_output=True, text=True)
    return done.returncode == 0 and re.search(r"^  input: (?!phony)", done.stdout, re.M) is not None


def forget_built_copies(build):
    """Removes what the install copies from the build tree and a build step
    makes, except the programs (the build command names them): a fresh
    clone's tree has none of it until that command runs."""
    script = (build / "cmake_install.cmake").read_text()
    removed = []
    for kind, files in re.findall(r'file\(INSTALL DESTINATION "[^"]*" TYPE (\w+) FILES ((?:"[^"]*" ?)+)', script):
        if kind in ("EXECUTABLE", "SHARED_LIBRARY", "STATIC_LIBRARY", "MODULE"):
            continue
        for name in re.findall(r'"([^"]*)"', files):
            path = pathlib.Path(name)
            if build not in path.parents:
                continue
            for f in [path] if path.is_file() else [p for p in path.rglob("*") if p.is_file()]:
                if built_by_a_step(build, f):
                    f.unlink()
                    removed.append(f)
    return removed


def main():
    cmake, build, prefix = sys.argv[1], pathlib.Path(sys.argv[2]).resolve(), pathlib.Path(sys.argv[3])
    source = pathlib.Path(sys.argv[4]).resolve()
    if not forget_built_copies(build):
        fail("the install copies nothing a build step makes: the check would prove nothing")
    run_build_command(source, build)
    shutil.rmtree(prefix, ignore_errors=True)
    done = subprocess.run(install_command(source, cmake, build, prefix), capture_output=True, text=True)
    if done.returncode != 0:
        fail("cmake --install failed:\n" + done.stdout + done.stderr)
    if not (prefix / "bin/quillon").is_file():
        fail("bin/quillon is missing")
    if not stripped(prefix / "bin/quillon"):
        fail("bin/quillon was installed with its symbols")
    if not (prefix / "share/quillon/help/index.html").is_file():
        fail("share/quillon/help/index.html is missing")
    if (prefix / "share/quillon/applications").exists():
        fail("the menu entry was also copied into share/quillon")
    entry = prefix / "share/applications/quillon.desktop"
    if not entry.is_file():
        fail(f"{entry} is missing")
    valid = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    if valid.returncode != 0 or valid.stdout.strip() or valid.stderr.strip():
        fail("desktop-file-validate:\n" + valid.stdout + valid.stderr)
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    values = parser["Desktop Entry"]
    if values.get("Exec", "").split()[0] != "quillon":
        fail("Exec does not start quillon: " + values.get("Exec", ""))
    icon = values.get("Icon", "")
    for size in SIZES:
        png = prefix / f"share/icons/hicolor/{size}x{size}/apps/{icon}.png"
        if not png.is_file():
            fail(f"{png} is missing")
        if png_size(png) != (size, size):
            fail(f"{png} is {png_size(png)}, not {size}x{size}")
    shutil.rmtree(prefix, ignore_errors=True)
    print("install check: bin, desktop entry and icons in place")


main()
