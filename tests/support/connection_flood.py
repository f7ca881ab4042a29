"""A flood of connections that never log in: from each source address it
keeps `per_source` connections open to 127.0.0.1:port, reads whatever the
server sends, and opens a new one as soon as the server closes one (the
refill that makes a flood last). Used by the FTP and SFTP limit tests."""

import selectors
import socket
import threading
import time


class ConnectionFlood:
    # Pause before a closed connection is replaced: at once for a printer's
    # login, without spinning the test machine's cores.
    REFILL_PAUSE = 0.02

    def __init__(self, port, sources, per_source):
        self.port = port
        self.wanted = [s for s in sources for _ in range(per_source)]
        self._sel = selectors.DefaultSelector()
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._pending = []    # (source, when) of connections to open again
        self.replaced = 0     # connections the server closed and the flood opened again
        self.farewells = []   # what each closed connection had received (its last 4 KiB)
        self._answered = 0    # connections that received their first bytes or were closed
        self._thread = None

    def start(self, timeout=60):
        """Opens every connection and returns once the server has answered
        each (its greeting, or a refusal and the close)."""
        for source in self.wanted:
            self._open(source)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                if self._answered >= len(self.wanted):
                    return
            if time.monotonic() > deadline:
                raise AssertionError("the server did not answer the flood's connections")
            time.sleep(0.02)

    def _open(self, source):
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10, source_address=(source, 0))
        except OSError:
            self._pending.append((source, time.monotonic() + self.REFILL_PAUSE))
            return
        s.setblocking(False)
        self._sel.register(s, selectors.EVENT_READ, [source, b"", False])

    def _run(self):
        while not self._stop.is_set():
            due = [p for p in self._pending if p[1] <= time.monotonic()]
            self._pending = [p for p in self._pending if p[1] > time.monotonic()]
            for source, _ in due:
                self._open(source)
            for key, _ in self._sel.select(timeout=0.02):
                s, state = key.fileobj, key.data
                try:
                    chunk = s.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                with self._lock:
                    if not state[2]:
                        state[2] = True
                        self._answered += 1
                    if not chunk:
                        self.farewells.append(state[1].decode("utf-8", "replace"))
                        self.replaced += 1
                if chunk:
                    state[1] = (state[1] + chunk)[-4096:]
                    continue
                self._sel.unregister(s)
                s.close()
                self._pending.append((state[0], time.monotonic() + self.REFILL_PAUSE))

    def stop(self):
        """Closes every connection (any number of times)."""
        if self._stop.is_set():
            return
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=10)
        for key in list(self._sel.get_map().values()):
            key.fileobj.close()
        self._sel.close()

    def said(self, text):
        """How many of the connections the server closed had received `text`."""
        with self._lock:
            return sum(1 for f in self.farewells if text in f)
