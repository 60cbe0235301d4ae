#!/usr/bin/env bash
# The progress of a run, as each of its readers sees it (progress_forms.py).
exec python3 "$(dirname "$0")/progress_forms.py" "$@"
