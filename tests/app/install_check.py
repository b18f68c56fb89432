"""Installs the build into a scratch prefix and checks what the application
menu needs: the program, a valid desktop entry and the icon it names in every
hicolor size, each file as large as its folder says."""
import configparser
import pathlib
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


def main():
    cmake, build, prefix = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    shutil.rmtree(prefix, ignore_errors=True)
    done = subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], capture_output=True, text=True)
    if done.returncode != 0:
        fail("cmake --install failed:\n" + done.stdout + done.stderr)
    if not (prefix / "bin/quillon").is_file():
        fail("bin/quillon is missing")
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
