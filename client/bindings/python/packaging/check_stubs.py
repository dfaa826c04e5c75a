"""Checks py_tavrix_client.pyi against a built module; exits non-zero at the first difference.

    /usr/bin/python3 check_stubs.py MODULE_FILE STUB_FILE

mypy's stubtest compares every stub entry with the module, and every method and property of a
class with the stub. Two gaps remain, which are closed here: the classes say they come from
`builtins`, so stubtest does not ask for a module attribute the stub lacks; and a constructor's
arguments are read by the classes' own `__new__`, whose signature is `*args, **kwargs`, so stubtest
accepts any `__init__`. Here the module's public names must be the stub's, and each `__init__` must
take the arguments of its class's text signature (a class without one has no constructor).
"""

import ast
import importlib.util
import inspect
import os
import pathlib
import subprocess
import sys
import tempfile

MODULE = "py_tavrix_client"


def stubtest(module_file, stub_file):
    with tempfile.TemporaryDirectory(prefix="tavrix-stubtest-") as work:
        # The module and its stub side by side in a folder of their own: stubtest imports the one
        # and mypy reads the other, and nothing else on the path can stand in for either.
        os.symlink(module_file, os.path.join(work, pathlib.Path(module_file).name))
        os.symlink(stub_file, os.path.join(work, f"{MODULE}.pyi"))
        config = os.path.join(work, "mypy.ini")
        with open(config, "w") as f:
            f.write("[mypy]\n")  # no user's or project's configuration
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", config,
                               "--concise", MODULE], cwd=work, env=env, capture_output=True, text=True)
        print(done.stdout + done.stderr, end="")
        return done.returncode == 0


def load_module(module_file):
    spec = importlib.util.spec_from_file_location(MODULE, module_file)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def stub_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
    return {n: node for n, node in names.items() if not n.startswith("_")}


def init_arguments(class_node):
    """(name, default text or None) of the stub's __init__ after self, or None without one."""
    for node in class_node.body:
        if isinstance(node, ast.FunctionDef) and node.name in ("__init__", "__new__"):
            a = node.args
            positional = a.posonlyargs + a.args
            defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
            out = list(zip([p.arg for p in positional], defaults))[1:]
            out += [(k.arg, None if d is None else ast.unparse(d)) for k, d in zip(a.kwonlyargs, a.kw_defaults)]
            return out
    return None


def runtime_arguments(cls):
    try:
        signature = inspect.signature(cls)
    except ValueError:
        return None
    return [(p.name, None if p.default is inspect.Parameter.empty else repr(p.default))
            for p in signature.parameters.values()]


def main_for(module_file, stub_file):
    """0 when the stub matches the module, else 1 with the differences printed."""
    faults = []
    if not stubtest(module_file, stub_file):
        faults.append("stubtest found differences (above)")
    module = load_module(module_file)
    names = stub_names(ast.parse(pathlib.Path(stub_file).read_text(), stub_file))
    runtime = {n for n in dir(module) if not n.startswith("_")}
    for n in sorted(runtime - names.keys()):
        faults.append(f"{MODULE}.{n} is not in the stub")
    for n in sorted(names.keys() - runtime):
        faults.append(f"{MODULE}.{n} is in the stub but not in the module")
    for n in sorted(runtime & names.keys()):
        cls = getattr(module, n)
        if not isinstance(cls, type) or not isinstance(names[n], ast.ClassDef) or issubclass(cls, BaseException):
            continue
        stub, real = init_arguments(names[n]), runtime_arguments(cls)
        if stub != real:
            faults.append(f"{MODULE}.{n}: the stub's constructor takes {stub}, the module's {real}")
    for f in faults:
        print(f"check_stubs: {f}")
    if not faults:
        print(f"check_stubs: the stub matches {module_file}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main_for(*(os.path.abspath(a) for a in sys.argv[1:3])))
