#!/usr/bin/env bash
# A sanitizer report of a program inside the sandbox that sends its standard
# error nowhere (as a daemon sends it to a file or the console) is printed by
# the sandbox at its end, and the sandbox's status is then 1, though the
# command (like a test that never looks at how a daemon ended) ended with 0.
# Without a sanitizer, the program ends quietly and so does the sandbox.
#   sanitizer_report_test.sh STAGE PROBE SANITIZER|none
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
stage=${1:?} probe=${2:?} sanitizer=${3:?}
launcher=()
[[ $sanitizer == ThreadSanitizer ]] && launcher=(setarch "$(uname -m)" -R)
out=$("${launcher[@]}" "$top/sim/sandbox" --stage "$stage" -- bash -c "'$probe'; exit 0" 2>&1)
status=$?
if [[ $sanitizer == none ]]; then
    ((status == 0)) || { echo "sanitizer report: status $status without a sanitizer:"; echo "$out"; exit 1; }
    [[ $out != *"sanitizer report"* ]] || { echo "sanitizer report: a report without a sanitizer:"; echo "$out"; exit 1; }
    echo "sanitizer report: none, as there is no sanitizer"
    exit 0
fi
((status == 1)) || { echo "sanitizer report: the sandbox ended with status $status:"; echo "$out"; exit 1; }
grep -q "^sandbox: a sanitizer report (report\.[0-9]*):" <<<"$out" &&
    grep -q "$sanitizer" <<<"$out" || {
    echo "sanitizer report: the $sanitizer report is not in the sandbox's output:"
    echo "$out"
    exit 1
}
echo "sanitizer report: the $sanitizer report reached the log (status $status)"
