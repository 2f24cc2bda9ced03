# Sourced by the benchmarks that fetch from the loopback HTTP fixture
# (tests/fakes/http/server.py): start_http_fixture DIR starts it with its
# files in DIR and sets `pid` (the caller's EXIT trap kills it) and `port`
# (plain HTTP). The fixture needs a certificate although only plain HTTP is
# used here.
start_http_fixture() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/leaf.key" -out "$dir/leaf.pem" \
    -days 1 -subj /CN=127.0.0.1 2>/dev/null
  /usr/bin/python3 tests/fakes/http/server.py "$dir" </dev/null &
  pid=$!
  for _ in $(seq 100); do [[ -f $dir/ports.json ]] && break; sleep 0.05; done
  port=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$dir/ports.json")
}
