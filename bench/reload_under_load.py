#!/usr/bin/python3
"""What clients meet while the tool runs, under load.

    reload_under_load.py TOOL_COMMAND CLIENTS RUNS

Runs inside the sandbox, on the package's running server (see
reload_under_load_in_sandbox.sh), as the account client:client-secret.
First times RUNS runs of the tool with no other client, then starts CLIENTS
logged-in clients (kept-connection GETs and PUTs, listings on new
connections) and two downloads of 500 MB (or DOWNLOAD_MB from the
environment) whose bytes are checked, and times RUNS runs more.  Each run
adds one folder and drops another; the moment it exits 0, the added folder
must answer on a new connection and the dropped one must not.  Every
request carries a tag of its own in its query, so that the access log, read
as it is written, can be checked for a line of each answered one.  Prints
the figures; exits 1 when any run lied, any request with the right password
was refused or left unanswered, any transfer was corrupted or any line is
missing.  The suite runs a short round of it (reload_truth_test.cpp).
"""

import base64
import hashlib
import http.client
import os
import subprocess
import sys
import threading
import time

TARGET = "/var/packages/Lintavo/target"
SHARES = "/run/sandbox/shares"
REGISTRY = "/etc/kolv/shares"
AUTH = "Basic " + base64.b64encode(b"client:client-secret").decode()
BIG = int(os.environ.get("DOWNLOAD_MB", "500")) * 1000 * 1000  # the downloads' size

lock = threading.Lock()
counts = {}        # what the clients got, by kind: "200", "401", "unanswered", ...
answered_tags = set()
stop = threading.Event()
serial = [0]


def count(kind):
    with lock:
        counts[kind] = counts.get(kind, 0) + 1


def tag():
    with lock:
        serial[0] += 1
        return "t%d" % serial[0]


def request(connection, method, path, body=None, headers=None):
    """One request on `connection`: the status and body, or None when the
    connection ended before an answer (the request is then not sent again)."""
    name = tag()
    all_headers = {"Authorization": AUTH}
    all_headers.update(headers or {})
    try:
        connection.request(method, "%s?%s" % (path, name), body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
    except (http.client.HTTPException, OSError):
        connection.close()
        count("unanswered")
        return None
    with lock:
        answered_tags.add(name)
    count(str(response.status))
    if response.getheader("Connection", "").lower() == "close":
        connection.close()
    return response.status, data


def kept_client(method):
    connection = http.client.HTTPConnection("127.0.0.1", 8880, timeout=60)
    while not stop.is_set():
        if method == "PUT":
            request(connection, "PUT", "/steady/put-%d" % threading.get_ident(), b"p" * 4096)
        else:
            request(connection, "GET", "/steady/file")
        time.sleep(0.01)


def listing_client():
    while not stop.is_set():
        connection = http.client.HTTPConnection("127.0.0.1", 8880, timeout=60)
        answer = request(connection, "PROPFIND", "/steady/", headers={"Depth": "1"})
        if answer and answer[0] == 207 and not answer[1].rstrip().endswith(b"</D:multistatus>"):
            count("short listing")
        connection.close()
        time.sleep(0.05)


def download_client(digest):
    while not stop.is_set():
        connection = http.client.HTTPConnection("127.0.0.1", 8880, timeout=60)
        name = tag()
        try:
            connection.request("GET", "/steady/big?" + name, headers={"Authorization": AUTH})
            response = connection.getresponse()
            hashed = hashlib.sha256()
            for block in iter(lambda: response.read(1 << 20), b""):
                hashed.update(block)
            whole = response.status == 200 and hashed.hexdigest() == digest
            with lock:
                answered_tags.add(name)
            count("download whole" if whole else "download corrupted")
        except (http.client.HTTPException, OSError):
            count("download unanswered")
        connection.close()


def get_at_once(path):
    connection = http.client.HTTPConnection("127.0.0.1", 8880, timeout=60)
    try:
        connection.request("GET", path, headers={"Authorization": AUTH})
        response = connection.getresponse()
        return response.status, response.read()
    except (http.client.HTTPException, OSError):
        return 0, b""
    finally:
        connection.close()


def make_folder(name):
    path = os.path.join(SHARES, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "file"), "w") as f:
        f.write(name)
    os.chown(path, 2000, 2000)
    return path


def runs(tool, count_of_runs, first):
    """Times `count_of_runs` runs, each adding folder `first + i` and dropping
    the one before; the seconds of each and how many lied."""
    seconds, lies = [], 0
    for i in range(first, first + count_of_runs):
        added, dropped = "run%d" % i, "run%d" % (i - 1)
        make_folder(added)
        with open(REGISTRY, "w") as f:
            f.write("steady\t%s/steady\n%s\t%s/%s\n" % (SHARES, added, SHARES, added))
        start = time.monotonic()
        status = subprocess.run(tool).returncode
        seconds.append(time.monotonic() - start)
        if status == 0 and (get_at_once("/%s/file" % added) != (200, added.encode()) or
                            get_at_once("/%s/file" % dropped)[0] != 404):
            lies += 1
        if status != 0:
            print("run %d exited %d" % (i, status))
    return seconds, lies


def follow_access_log(logged, done):
    """Adds the tag of each of the client's lines that the access log gains
    to `logged` until `done` is set and nothing more comes.  The log's keeper
    moves a full log to .1 by rename: what the old file still gains is read
    before the new one is opened."""
    path = os.path.join(TARGET, "var/log/httpd-access.log")
    log = open(path, errors="replace")
    rest = ""
    while True:
        text = rest + log.read()
        lines = text.split("\n")
        rest = lines.pop()
        for line in lines:
            if " client [" in line and "?t" in line:
                logged.add(line.split("?", 1)[1].split(" ", 1)[0])
        try:
            moved = os.stat(path).st_ino != os.fstat(log.fileno()).st_ino
        except FileNotFoundError:
            moved = False
        if moved and not lines:
            log.close()
            log = open(path, errors="replace")
            continue
        if done.is_set() and not lines:
            return
        time.sleep(0.2)


def quantiles(values):
    values = sorted(values)
    pick = lambda q: values[min(len(values) - 1, int(q * len(values)))]
    return "median %.2f s, p90 %.2f s, max %.2f s" % (pick(0.5), pick(0.9), values[-1])


def main():
    tool, clients, count_of_runs = sys.argv[1:-2], int(sys.argv[-2]), int(sys.argv[-1])
    steady = make_folder("steady")
    for i in range(200):
        open(os.path.join(steady, "entry%d" % i), "w").close()
    with open(os.path.join(steady, "big"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(BIG // len(block)):
            f.write(block)
        f.write(block[:BIG % len(block)])
    with open(os.path.join(steady, "big"), "rb") as f:
        digest = hashlib.file_digest(f, "sha256").hexdigest()
    for name in os.listdir(steady):
        os.chown(os.path.join(steady, name), 2000, 2000)

    logged = set()
    followed = threading.Event()
    # A daemon, so that a failure below ends the script rather than leave it
    # following the log.
    follower = threading.Thread(target=follow_access_log, args=(logged, followed), daemon=True)
    follower.start()
    idle, idle_lies = runs(tool, count_of_runs, 1)
    threads = [threading.Thread(target=download_client, args=(digest,)) for _ in range(2)]
    for i in range(clients):
        kind = (kept_client, ("GET",)) if i % 3 == 0 else \
               (kept_client, ("PUT",)) if i % 3 == 1 else (listing_client, ())
        threads.append(threading.Thread(target=kind[0], args=kind[1]))
    for thread in threads:
        thread.start()
    time.sleep(3)
    busy, busy_lies = runs(tool, count_of_runs, count_of_runs + 1)
    stop.set()
    for thread in threads:
        thread.join()

    subprocess.run([TARGET + "/scripts/kolvlintavo_httpd_control.sh", "stop"], check=True)
    followed.set()
    follower.join()
    missing = len(answered_tags - logged)

    print("%d clients, %d runs idle and %d under load" % (clients, count_of_runs, count_of_runs))
    print("runs idle:       " + quantiles(idle))
    print("runs under load: " + quantiles(busy))
    print("false exit 0: %d idle, %d under load" % (idle_lies, busy_lies))
    print("answers: " + ", ".join("%s %d" % kv for kv in sorted(counts.items())))
    print("access-log lines missing: %d of %d answered" % (missing, len(answered_tags)))
    bad = idle_lies + busy_lies + missing + sum(
        n for kind, n in counts.items()
        if kind in ("401", "403", "500", "502", "unanswered", "short listing",
                    "download corrupted", "download unanswered"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
