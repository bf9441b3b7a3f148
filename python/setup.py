"""Builds the extension with the project's CMake build, for the interpreter
that runs this (it must import numpy and pybind11: Debian's python3 with
python3-numpy and pybind11-dev)."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        found = subprocess.run([sys.executable, "-c", "import numpy, pybind11; print(numpy.__version__, "
                                "numpy.__file__.rsplit('/numpy/', 1)[0])"], capture_output=True, text=True)
        if found.returncode != 0:
            sys.exit(f"lustrado: {sys.executable} does not import numpy and pybind11; build with the python3 "
                     "that imports Debian's python3-numpy (scripts/setup.sh installs it), for example in "
                     "a venv made with --system-site-packages")
        version, where = found.stdout.split()
        print(f"lustrado: building for {sys.executable} (numpy {version} from {where})", flush=True)
        build = os.path.join(HERE, "build", "cmake")
        jobs = str(min(4, os.cpu_count() or 1))
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                               "-DLUSTRADO_BUILD_TESTS=OFF", "-DLUSTRADO_BUILD_BENCH=OFF", "-DLUSTRADO_PYTHON=ON",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "_lustrado", "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "lustrado", "_lustrado*.so"))
        if len(built) != 1:
            sys.exit(f"lustrado: the build made {built or 'no extension'}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[Extension("lustrado._lustrado", sources=[])], cmdclass={"build_ext": CMakeBuild}, zip_safe=False)
