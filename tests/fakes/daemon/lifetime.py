"""What makes a fake daemon end by itself with the test that started it."""
import os
import select
import sys
import threading


def end_with_reader():
    """Ends the process once nobody reads its stdout any more: the test that
    started it has ended, whatever way it ended (the write end of a pipe then
    polls as an error)."""
    def watch():
        p = select.poll()
        p.register(sys.stdout.fileno(), 0)
        while True:
            for _, ev in p.poll():
                if ev & (select.POLLERR | select.POLLHUP | select.POLLNVAL):
                    os._exit(0)
    threading.Thread(target=watch, daemon=True).start()
