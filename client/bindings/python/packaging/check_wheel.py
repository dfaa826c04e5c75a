"""The wheel as a user gets it: built with pip from the source tree, installed into a fresh venv,
imported from another folder, its stubs checked against the installed module and found by mypy;
and the CMake install rule, into a staging folder.

    /usr/bin/python3 check_wheel.py SOURCE_DIR BUILD_TREE NODE_PROGRAM

BUILD_TREE is handed to the build backend (TAVRIX_WHEEL_BUILD_DIR): an existing tree only brings
the module's target up to date, so the test costs no compilation after a build of that tree.
Everything else happens in a temporary folder; nothing is fetched (pip runs with --no-index).
"""

import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_stubs  # noqa: E402

MODULE = "py_tavrix_client"


def run(args, **kwargs):
    print("+", " ".join(str(a) for a in args), flush=True)
    return subprocess.run([str(a) for a in args], check=True, **kwargs)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PYTHON", "PIP_", "VIRTUAL_ENV")) and k != "MYPYPATH"}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", PYTHONDONTWRITEBYTECODE="1", **extra)
    return env


def check_record(wheel, names):
    """Every file of the wheel is in its RECORD with its own hash and size, and nothing else is."""
    record_name = next(n for n in names if n.endswith(".dist-info/RECORD"))
    rows = list(csv.reader(io.StringIO(wheel.read(record_name).decode())))
    assert {r[0] for r in rows} == set(names), (sorted(r[0] for r in rows), sorted(names))
    for name, digest, size in rows:
        if name == record_name:
            assert digest == size == "", (name, digest, size)
            continue
        data = wheel.read(name)
        expected = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == (expected, len(data)), name


def check_wheel_file(path, stub):
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    match = re.fullmatch(rf"{MODULE}-([0-9][^-]*)-cp311-abi3-{platform}\.whl", path.name)
    assert match, f"unexpected wheel name {path.name}"
    version = match.group(1)
    with zipfile.ZipFile(path) as wheel:
        names = wheel.namelist()
        dist_info = f"{MODULE}-{version}.dist-info"
        expected = {f"{MODULE}.abi3.so", f"{MODULE}.pyi", f"{MODULE}-stubs/__init__.pyi", f"{MODULE}-stubs/py.typed",
                    f"{dist_info}/METADATA", f"{dist_info}/WHEEL", f"{dist_info}/RECORD", f"{dist_info}/top_level.txt"}
        assert set(names) == expected, sorted(names)
        check_record(wheel, names)
        assert wheel.read(f"{MODULE}.pyi") == wheel.read(f"{MODULE}-stubs/__init__.pyi") == stub.read_bytes()
        meta = wheel.read(f"{dist_info}/METADATA").decode()
        assert f"\nName: {MODULE}\n" in meta and f"\nVersion: {version}\n" in meta, meta
        tags = wheel.read(f"{dist_info}/WHEEL").decode()
        assert f"\nTag: cp311-abi3-{platform}\n" in tags and "Root-Is-Purelib: false" in tags, tags
    return version


def check_cmake_install(tree, destdir, stub):
    """The install rule puts the module and its stubs into the tree's TAVRIX_PYTHON_PLATLIB."""
    cache = (tree / "CMakeCache.txt").read_text()
    platlib = re.search(r"^TAVRIX_PYTHON_PLATLIB:PATH=(.*)$", cache, re.M).group(1)
    run(["cmake", "--install", tree, "--component", "python_module"], env=dict(clean_env(), DESTDIR=str(destdir)))
    target = destdir / platlib.lstrip("/")
    installed = sorted(str(p.relative_to(target)) for p in target.rglob("*") if p.is_file())
    assert installed == [f"{MODULE}-stubs/__init__.pyi", f"{MODULE}-stubs/py.typed", f"{MODULE}.abi3.so",
                         f"{MODULE}.pyi"], installed
    assert (target / f"{MODULE}.pyi").read_bytes() == stub.read_bytes()
    version = subprocess.run(["/usr/bin/python3", "-c", f"import {MODULE} as m; print(m.__file__, m.version())"],
                             cwd=destdir, env=clean_env(PYTHONPATH=str(target)), check=True, capture_output=True,
                             text=True).stdout.split()
    assert version[0] == str(target / f"{MODULE}.abi3.so"), version


def main():
    source, tree, node_program = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    stub = source / "client/bindings/python" / f"{MODULE}.pyi"
    with tempfile.TemporaryDirectory(prefix="tavrix-wheel-") as work_dir:
        work = pathlib.Path(work_dir)
        venv = work / "venv"
        run(["/usr/bin/python3", "-m", "venv", venv])
        python = venv / "bin/python"
        run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index", "--no-cache-dir",
             "-w", work / "dist",
             source], env=clean_env(TAVRIX_WHEEL_BUILD_DIR=str(tree)))
        wheels = list((work / "dist").glob("*.whl"))
        assert len(wheels) == 1, wheels
        version = check_wheel_file(wheels[0], stub)
        run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir", wheels[0]], env=clean_env())

        platlib = pathlib.Path(subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                                              check=True, capture_output=True, text=True).stdout.strip())
        elsewhere = work / "elsewhere"
        elsewhere.mkdir()
        sys.path.insert(0, str(source / "testing/e2e"))
        from cluster import TIME_SCALE, Cluster
        with Cluster(str(node_program), name="wheel") as cluster:
            parties = ",".join(node.id for node in cluster.nodes)
            run([python, HERE / "installed_check.py", version, cluster.id, parties, *cluster.mixed_addresses()],
                cwd=elsewhere, env=clean_env(TAVRIX_TIME_SCALE=str(TIME_SCALE)))

        # The installed stubs against the installed module, and mypy finding them for a program.
        if check_stubs.main_for(str(platlib / f"{MODULE}.abi3.so"), str(platlib / f"{MODULE}.pyi")) != 0:
            sys.exit("check_wheel: the installed stubs differ from the installed module")
        program = elsewhere / "typed.py"
        program.write_text("import py_tavrix_client\n\nwrong: int = py_tavrix_client.version()\n")
        typed = subprocess.run(["/usr/bin/python3", "-m", "mypy", "--python-executable", python, "--no-incremental",
                                "--config-file", os.devnull, program], cwd=elsewhere, env=clean_env(),
                               capture_output=True, text=True)
        # Only a stub that mypy found can tell it that version() gives a str.
        assert 'expression has type "str", variable has type "int"' in typed.stdout, typed.stdout + typed.stderr
        check_cmake_install(tree, work / "destdir", stub)
    print(f"check_wheel: {wheels[0].name} builds, installs, imports and type-checks; cmake --install too")


if __name__ == "__main__":
    main()
