#!/usr/bin/env bash
# Installs what the build and the tests need and the machine lacks (as root, from Debian's
# packages); otherwise names the install line and stops.
set -euo pipefail
PYTHON=${PYTHON:-/usr/bin/python3}

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
"$PYTHON" -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
  || missing+=(python3-dev)
"$PYTHON" -c 'import pytest' 2>/dev/null || missing+=(python3-pytest)
"$PYTHON" -c 'import xdist' 2>/dev/null || missing+=(python3-pytest-xdist)
# Trusted readers the tests judge the model by, and property-based round trips.
"$PYTHON" -c 'import hypothesis' 2>/dev/null || missing+=(python3-hypothesis)
"$PYTHON" -c 'import icalendar' 2>/dev/null || missing+=(python3-icalendar)
"$PYTHON" -c 'import vobject' 2>/dev/null || missing+=(python3-vobject)
"$PYTHON" -c 'import dateutil' 2>/dev/null || missing+=(python3-dateutil)
# The style check of the generator's code (.flake8).
"$PYTHON" -c 'import flake8' 2>/dev/null || missing+=(python3-flake8)
# The protocol clients' tests talk to real servers on loopback: aiosmtpd runs under the system's
# own Python, dovecot serves POP3, openssl makes their throw-away certificates.
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null || missing+=(python3-aiosmtpd)
[ -x /usr/sbin/dovecot ] || missing+=(dovecot-core)
[ -x /usr/lib/dovecot/pop3 ] || missing+=(dovecot-pop3d)
[ -x /usr/lib/dovecot/imap ] || missing+=(dovecot-imapd)
command -v openssl >/dev/null || missing+=(openssl)
# The storage's tests trace the syncs of a new storage's file.
command -v strace >/dev/null || missing+=(strace)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq "${missing[@]}" >&2
  else
    echo "missing: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

if ! command -v dotnet >/dev/null; then
  echo "the .NET SDK (dotnet) is required and is not on PATH" >&2
  exit 1
fi
