"""The build backend of the `py_tavrix_client` wheel (PEP 517), named in the repository's pyproject.toml.

CMake builds the module's target alone, in a Release tree of its own (build-wheel/ at the top of the
source tree, kept between builds so that a second build is incremental; ccache serves what another
tree of the same flags compiled). The wheel is written here with the standard library: a fresh venv
holds Debian's pip and setuptools but not the `wheel` package, and nothing may be downloaded.

The wheel holds the stable-ABI module, its type stubs and the dist-info, tagged cp311-abi3 for the
platform; its version is what the built module's `version()` returns.

Environment:
  TAVRIX_WHEEL_BUILD_DIR  the CMake tree to build the module in. A tree that is already configured
                          (for instance the normal build/ tree) keeps its own configuration: only
                          the module's target is brought up to date there.
  CMAKE_BUILD_PARALLEL_LEVEL  build jobs; by default one per core as far as memory allows (2.5 GB
                          each).
"""

import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile

MODULE = "py_tavrix_client"
MODULE_FILE = f"{MODULE}.abi3.so"
# Where the module's CMake target puts it, relative to the build tree.
MODULE_OUTPUT = pathlib.Path("client/bindings/python/module") / MODULE_FILE
PYTHON_TAG = "cp311"
ABI_TAG = "abi3"

_HERE = pathlib.Path(__file__).resolve().parent
_STUB = _HERE.parent / f"{MODULE}.pyi"
_ROOT = _HERE.parents[3]


def _log(text):
    print(f"tavrix_build_backend: {text}", file=sys.stderr, flush=True)


def _project():
    import tomllib  # here, so that an older Python hears why it cannot build rather than of tomllib

    with open(_ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _default_jobs():
    jobs = os.cpu_count() or 1
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    jobs = min(jobs, int(line.split()[1]) // (2560 * 1024))
                    break
    except OSError:
        pass
    return max(jobs, 1)


def _build_module():
    """Builds the module's target and returns the path of the module file."""
    cmake = shutil.which("cmake")
    if not cmake:
        raise RuntimeError("cmake is not on the PATH (scripts/setup installs it)")
    tree = pathlib.Path(os.environ.get("TAVRIX_WHEEL_BUILD_DIR") or _ROOT / "build-wheel").resolve()
    env = dict(os.environ)
    # Paths inside the tree are hashed relative to it, so that another clone's objects are hits.
    env.setdefault("CCACHE_BASEDIR", str(_ROOT))
    env.setdefault("CCACHE_NOHASHDIR", "1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(_default_jobs()))
    if not (tree / "CMakeCache.txt").exists():
        configure = [cmake, "-S", str(_ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                     # The libraries' shipping optimisation level, as in the other trees.
                     "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG",
                     "-DTAVRIX_BUILD_BENCH=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        _log(f"configuring {tree}")
        subprocess.run(configure, check=True, env=env, stdout=sys.stderr)
    _log(f"building {MODULE} in {tree} with {env['CMAKE_BUILD_PARALLEL_LEVEL']} jobs")
    subprocess.run([cmake, "--build", str(tree), "--target", MODULE], check=True, env=env, stdout=sys.stderr)
    module = tree / MODULE_OUTPUT
    if not module.is_file():
        raise RuntimeError(f"the build gave no {module}")
    return module


def _module_version(module):
    """The built module's own `version()`, read in a separate interpreter."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import " + MODULE + " as m; "
            "assert m.__file__ == sys.argv[2], m.__file__; print(m.version())")
    done = subprocess.run([sys.executable, "-I", "-c", code, str(module.parent), str(module)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"the built module does not import into {sys.executable}:\n{done.stderr}")
    out = done.stdout.strip()
    if not re.fullmatch(r"\d+(\.\d+)*([ab]|rc)?\d*(\.post\d+)?(\.dev\d+)?", out):
        raise RuntimeError(f"the module's version() gave {out!r}, which is no release version")
    return out


def _platform_tag():
    return re.sub(r"[-.]", "_", sysconfig.get_platform())


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _metadata(project, version):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    return "\n".join(lines) + "\n"


def _write_wheel(wheel_directory, module, version):
    project = _project()
    dist = re.sub(r"[-_.]+", "_", project["name"])
    tag = f"{PYTHON_TAG}-{ABI_TAG}-{_platform_tag()}"
    dist_info = f"{dist}-{version}.dist-info"
    files = [
        (MODULE_FILE, module.read_bytes(), 0o755),
        # Beside the module, where editors and type checkers that read the module's folder look.
        (f"{MODULE}.pyi", _STUB.read_bytes(), 0o644),
        # PEP 561's stub-only package, where mypy looks: it reads no stub of a single-file module.
        (f"{MODULE}-stubs/__init__.pyi", _STUB.read_bytes(), 0o644),
        (f"{MODULE}-stubs/py.typed", (_HERE / "py.typed").read_bytes(), 0o644),
        (f"{dist_info}/METADATA", _metadata(project, version).encode(), 0o644),
        (f"{dist_info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: tavrix_build_backend\n"
                                f"Root-Is-Purelib: false\nTag: {tag}\n").encode(), 0o644),
        (f"{dist_info}/top_level.txt", f"{MODULE}\n".encode(), 0o644),
    ]
    name = f"{dist}-{version}-{tag}.whl"
    path = pathlib.Path(wheel_directory) / name
    record = "".join(_record_line(n, data) for n, data, _ in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode(), 0o644))
    tmp = path.with_suffix(".tmp")
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for n, data, mode in files:
            info = zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    os.replace(tmp, path)
    _log(f"wrote {path}")
    return name


# ---- The PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    if sys.version_info < (3, 11):
        raise RuntimeError(f"{MODULE} is built for the stable ABI of Python 3.11 and later, not {sys.version}")
    module = _build_module()
    return _write_wheel(wheel_directory, module, _module_version(module))
