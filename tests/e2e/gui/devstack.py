"""The local devstack for the window tests: one process on a free loopback port with an in-memory
database, and the questions a test asks its backend (the account's minutes, whether a session has
ended), asked over HTTP as the app does."""

import http.client
import json
import os
import re
import signal
import subprocess
import time
import urllib.parse

ANON_KEY = "velnor-devstack-anon-key"
DEMO_EMAIL = "demo@velnor.local"


class Devstack:
    def __init__(self, program, folder, extra_arguments=()):
        self.log_path = os.path.join(folder, "devstack.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--db", ":memory:", "--anon-key", ANON_KEY,
             *extra_arguments],
            stdout=self._log, stderr=subprocess.STDOUT)
        self.port = 0
        deadline = time.monotonic() + 20
        while self.port == 0:
            match = re.search(r"listening on port (\d+)", self.log())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the devstack did not start:\n" + self.log())
            else:
                time.sleep(0.05)

    def log(self):
        with open(self.log_path, "rb") as file:
            return file.read().decode("utf-8", "replace")

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()

    def _request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            connection.close()

    def sign_in_link(self, email=DEMO_EMAIL):
        """The velnor://auth link of a sign-in that did not start in the app (the site's answer to a
        form sent without the app's state)."""
        status, headers, _ = self._request(
            "POST", "/login", body=urllib.parse.urlencode({"email": email}),
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        location = headers.get("Location", "")
        if status != 303 or not location.startswith("velnor://auth#"):
            raise AssertionError(f"signing in for the test failed: {status} {location!r}")
        return location

    def access_token(self, email=DEMO_EMAIL):
        """A sign-in of its own for the account, so the test can ask about it (the app's sign-in may
        be gone by then)."""
        fragment = urllib.parse.parse_qs(self.sign_in_link(email).split("#", 1)[1])
        return fragment["access_token"][0]

    def _function(self, name, payload=None, method="POST"):
        headers = {"apikey": ANON_KEY, "Authorization": "Bearer " + self.access_token()}
        body = None
        if payload is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(payload)
        status, _, data = self._request(method, "/functions/v1/" + name, body=body, headers=headers)
        try:
            return status, json.loads(data or b"{}")
        except ValueError:
            return status, {"raw": data.decode("utf-8", "replace")}

    def remaining_minutes(self):
        status, reply = self._function("billing-status", method="GET")
        if status != 200:
            raise AssertionError(f"billing-status answered {status}: {reply}")
        return reply["remaining_minutes"]

    def session_ended(self, session_id):
        """Whether the backend holds the session as ended: a heartbeat for an ended session answers
        force_ended true (and changes nothing)."""
        status, reply = self._function("session-heartbeat", {"session_id": session_id})
        if status != 200:
            raise AssertionError(f"session-heartbeat for {session_id} answered {status}: {reply}")
        return reply.get("force_ended") is True

    def started_sessions(self):
        """The sessions the devstack started, in order (from its log)."""
        return re.findall(r"session (\S+) started", self.log())
