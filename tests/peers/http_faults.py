#!/usr/bin/python3
"""An HTTP server on 127.0.0.1 that answers badly on purpose.

Usage: http_faults.py PORT BODYFILE
  /short/...  announces a Content-Length longer than the body it sends
  /cut/...    sends no length and closes in the middle of the body
  /silent/... sends its headers and then nothing
Anything else: 404.
"""
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(sys.argv[2], "rb") as f:
            body = f.read()
        half = body[: len(body) // 2]
        if self.path.startswith("/short/"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(half)
            self.wfile.flush()
            self.close_connection = True
        elif self.path.startswith("/cut/"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(half)
            self.wfile.flush()
            self.close_connection = True
        elif self.path.startswith("/silent/"):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        else:
            self.send_error(404)


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
