"""Whether the tests run in the sanitizer build (`make sanitize` preloads AddressSanitizer)."""

import os

UNDER_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")
