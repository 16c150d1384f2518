"""Tests of the voices package: test_*.py are its unit tests (python3 -m
unittest), the other modules check made packs and the engines
(python3 -m voices.tests.NAME ...), run by ctest."""
