#!/usr/bin/env bash
# scripts/backports-source on made-up apt folders: the backports source
# goes to the mirror of the machine's own bookworm main source, in either
# form, and the file is corrected when it names another mirror.
#
#   test_backports_source.sh SCRIPT WORK
set -euo pipefail
script=$1 work=$2
failed=0 passed=0
rm -rf "$work"
mkdir -p "$work"

debian_key=/usr/share/keyrings/debian-archive-keyring.gpg

# check NAME URI KEY: the case's folder $work/NAME/apt gives that source.
check() {
  local name=$1 uri=$2 key=$3 file=$work/$1/apt/sources.list.d/qzview-backports.sources out
  out=$("$script" "$work/$name/apt" 2>&1) || { echo "FAIL $name: the script failed: $out"; failed=$((failed + 1)); return; }
  local want="Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: $key"
  if [ "$(cat "$file" 2>/dev/null)" = "$want" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL $name: wanted"
    echo "$want"
    echo "-- got"
    cat "$file" 2>/dev/null || echo "(no file)"
    echo "-- script said: $out"
    failed=$((failed + 1))
  fi
}

# case_dir NAME: makes the case's apt folder and prints its path.
case_dir() { mkdir -p "$work/$1/apt/sources.list.d"; echo "$work/$1/apt"; }

# The stock deb822 file, comment lines inside the stanzas, security second.
d=$(case_dir deb822)
cat > "$d/sources.list.d/debian.sources" <<'EOF'
Types: deb
# http://snapshot.example/archive/debian/20250520T000000Z
URIs: http://mirror.example/debian/
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
EOF
check deb822 http://mirror.example/debian "$debian_key"

# One-line form with options; deb-src, security and commented lines skipped.
d=$(case_dir one_line)
cat > "$d/sources.list" <<'EOF'
# deb http://commented.example/debian bookworm main
deb-src http://source.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
deb [ arch=amd64 signed-by=/etc/apt/keyrings/local.gpg ] https://local.example/debian bookworm contrib main non-free-firmware
EOF
check one_line https://local.example/debian /etc/apt/keyrings/local.gpg

# Options in one word, no key named: Debian's key file.
d=$(case_dir one_word_options)
echo "deb [arch=amd64] http://plain.example/debian bookworm main" > "$d/sources.list"
check one_word_options http://plain.example/debian "$debian_key"

# sources.list before sources.list.d; a disabled stanza, one without main,
# a disc URI and a switched-off file are passed over.
d=$(case_dir order_and_skips)
printf '%s\n' "deb cdrom:[Debian 12 bookworm main]/ bookworm main" \
  "deb http://contrib-only.example/debian bookworm contrib" > "$d/sources.list"
cat > "$d/sources.list.d/a.sources" <<'EOF'
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src deb
URIs: cdrom:[Debian 12]/ http://second-uri.example/debian
Suites: bookworm
Components: main
EOF
echo "deb http://later.example/debian bookworm main" > "$d/sources.list.d/b.list"
echo "deb http://off.example/debian bookworm main" > "$d/sources.list.d/0.list.disabled"
check order_and_skips http://second-uri.example/debian "$debian_key"

# A key block in the stanza itself is not a file name: Debian's key file.
d=$(case_dir inline_key)
cat > "$d/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://inline.example/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NlOqEmvAa+1hZlfn0nG+ffXCqZ+y2ddSnBWuhQu8+DuWF+
 -----END PGP PUBLIC KEY BLOCK-----
EOF
check inline_key http://inline.example/debian "$debian_key"

# Nothing that serves bookworm main: deb.debian.org.
d=$(case_dir none)
echo "deb http://old.example/debian bullseye main" > "$d/sources.list"
check none http://deb.debian.org/debian "$debian_key"
d=$(case_dir empty)
check empty http://deb.debian.org/debian "$debian_key"

# A file from an earlier run on another mirror is corrected; a right one is
# left as it is.
d=$(case_dir rerun)
echo "deb http://own.example/debian bookworm main" > "$d/sources.list"
printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
  "$debian_key" > "$d/sources.list.d/qzview-backports.sources"
check rerun http://own.example/debian "$debian_key"
touch -d '2000-01-01' "$d/sources.list.d/qzview-backports.sources"
out=$("$script" "$d")
if [[ $out == *unchanged* ]] && [ "$(stat -c %Y "$d/sources.list.d/qzview-backports.sources")" = "$(date -d 2000-01-01 +%s)" ]; then
  passed=$((passed + 1))
else
  echo "FAIL rerun: a right file was written again: $out"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
