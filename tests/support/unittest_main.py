"""Runs a test module's unittest cases as ctest expects: exit 0 when all
passed, 1 when any failed, and 77 (the tests' SKIP_RETURN_CODE) when none
failed but some were skipped, so that ctest reports a skip as skipped and
never as passed."""
import sys
import unittest

SKIPPED = 77


def main():
    result = unittest.main(module="__main__", exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
