# SPDX-License-Identifier: Apache-2.0
"""Prints where this interpreter finds packages under the prefix given, relative to it.

The directory of sys.path that lies under the prefix is the one the interpreter reads, so a
module installed there imports without PYTHONPATH; of several, the one its installation scheme
names for that prefix (Debian's lib/python3/dist-packages for /usr). A prefix it does not look
in gets the standard lib/python3.X/site-packages, which PYTHONPATH can then name.
"""
import os
import sys
import sysconfig


def scheme_dir(scheme, prefix):
    return sysconfig.get_path("platlib", scheme, vars={"base": prefix, "platbase": prefix})


def main(prefix):
    prefix = os.path.abspath(prefix)
    under = [p for p in sys.path
             if p and os.path.basename(p) in ("dist-packages", "site-packages")
             and os.path.commonpath([prefix, os.path.abspath(p)]) == prefix
             and os.path.dirname(os.path.relpath(p, prefix)).startswith("lib")]
    preferred = [scheme_dir(s, prefix) for s in ("deb_system", sysconfig.get_default_scheme())
                 if s in sysconfig.get_scheme_names()]
    for candidate in preferred:
        if candidate in under:
            return os.path.relpath(candidate, prefix)
    if under:
        return os.path.relpath(under[0], prefix)
    return os.path.relpath(scheme_dir("posix_prefix", prefix), prefix)


if __name__ == "__main__":
    print(main(sys.argv[1]))
