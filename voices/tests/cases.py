"""How the integration checks report: each case on a line, ok or FAIL."""

import sys


class Report:
    def __init__(self):
        self.failed = 0

    def ok(self, name, said=""):
        print("ok   %s%s" % (name, ": " + said if said else ""))

    def fail(self, name, said):
        print("FAIL %s: %s" % (name, said))
        self.failed += 1

    def check(self, passed, name, said):
        (self.ok if passed else self.fail)(name, said)

    def exit(self):
        if self.failed:
            print("%d case(s) failed" % self.failed)
        sys.exit(1 if self.failed else 0)
