"""Reads what a run of a one-task playbook said of each host: the tree
callback's results, one file a host, and the play's recap.

results.py DIR LOG              one line per host: NAME ok|changed|failed|failed,changed
results.py DIR LOG msg HOST     that host's message
results.py DIR LOG steps HOST   that host's steps (the callback leaves the diff out)
"""
import json
import os
import re
import sys


def read(directory, host):
    with open(os.path.join(directory, host), encoding='utf-8') as result:
        return json.load(result)


def failed_hosts(log):
    # The callback's files leave out whether a task failed; the recap says it.
    with open(log, encoding='utf-8') as text:
        return {match.group(1) for match in re.finditer(r'^(\S+) +: ok=.* failed=([1-9])', text.read(), re.M)}


def main():
    directory, log = sys.argv[1:3]
    if len(sys.argv) == 5:
        result = read(directory, sys.argv[4])
        print(result.get('msg', '') if sys.argv[3] == 'msg' else '\n'.join(result.get('steps', [])))
        return
    failed = failed_hosts(log)
    for host in sorted(os.listdir(directory)):
        status = [word for word, said in (('failed', host in failed), ('changed', read(directory, host).get('changed')))
                  if said]
        print(host, ','.join(status) or 'ok')


main()
