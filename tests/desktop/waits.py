"""The one wait of the desktop tests: for a condition, with a time-out that fails the test."""

import time


def wait_for(what, condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)  # the pace of the polling
