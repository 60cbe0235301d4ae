#!/usr/bin/env bash
# The JSON of every command (probe, devices, check, --progress json) against
# the schema of docs/json.md: json_schema.py reads its tables and runs them.
exec python3 "$(dirname "$0")/json_schema.py" "$@"
