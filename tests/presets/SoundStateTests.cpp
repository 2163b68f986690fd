// Sound state tests.
