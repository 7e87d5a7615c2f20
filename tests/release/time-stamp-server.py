#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamp server on the loopback address, for the
signing test: answers each request with `openssl ts -reply`.

Usage: time-stamp-server.py CONFIG KEY CERTIFICATE SECONDS

Prints the port it listens on, then serves until killed, or for SECONDS at
most, so that nothing outlives the test that started it.
"""

import http.server
import subprocess
import sys
import time


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    config, key, certificate, seconds = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                 "-inkey", key, "-signer", certificate, "-out", "/dev/stdout"],
                input=query, capture_output=True)
            self.send_response(200 if reply.returncode == 0 else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.timeout = 1
    print(server.server_address[1], flush=True)
    end = time.monotonic() + float(seconds)
    while time.monotonic() < end:
        server.handle_request()


if __name__ == "__main__":
    main()
