#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright (c) 2026 vendix developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: profile
short_description: Put a vendix profile in place in a directory, or take it back
version_added: 1.0.0
description:
  - Installs one vendix profile (a sub-directory of a profiles root, described by
    its C(config) file) into a target directory, with C(vendix ROOT TARGET [RECORD] /packg=PROFILE),
    and reports what the install itself did, step by step, from its install log (C(VENDIX_LOG)).
  - A run over what is already in place changes nothing and reports C(changed=false).
  - With I(state=absent), takes back the installs of this profile that are the last
    ones into the target (C(vendix --undo), with its log too), so that the target is as
    it was before the profile was put there; a second run changes nothing.
  - In check mode, asks C(vendix --preview) (or C(vendix --undo --preview)) and writes nothing.
  - vendix always runs without a display, so that nothing waits for a person.
options:
  root:
    description:
      - The profiles root on the managed host, one sub-directory per profile.
      - Required with I(state=present). With I(state=absent) it narrows the
        installs taken back to this root's profile.
    type: path
  target:
    description:
      - The directory the profile's files go into. It must exist.
    type: path
    required: true
  profile:
    description:
      - The profile's directory name, as C(/packg=) names it (exact and case-sensitive).
    type: str
    required: true
  record:
    description:
      - The package record file to write after a complete install.
      - Ignored with I(state=absent); an undo puts back the record as it was.
    type: path
  state:
    description:
      - C(present) installs the profile.
      - C(absent) undoes the last install into the target while it is this
        profile's, and otherwise changes nothing.
    type: str
    choices: [present, absent]
    default: present
  force:
    description:
      - With I(state=absent), undo even where files were changed since the install
        (C(vendix --undo --force)); without it such an undo is refused and the task fails.
    type: bool
    default: false
  executable:
    description:
      - The vendix program, a name looked up in C(PATH) or a path.
    type: str
    default: vendix
notes:
  - Supports C(check_mode) and C(diff_mode); in diff mode the steps are returned as C(diff.prepared).
  - In check mode with I(state=absent), only the last install's undo is previewed.
  - A failed copy, a record that could not be written and a refused undo fail the task with vendix's own
    message; C(changed) then still says whether something was done before it.
  - Where another install into the target runs between this module's look at the history and its undo,
    the undo takes back that install.
requirements:
  - vendix 1.0 or later on the managed host
author:
  - vendix developers (@vendix)
'''

EXAMPLES = r'''
- name: Put the work setup in place
  vendix.vendix.profile:
    root: /srv/setups
    target: /opt/app
    profile: work
    record: /opt/app/package.ini

- name: Take it back
  vendix.vendix.profile:
    target: /opt/app
    profile: work
    state: absent

- name: Take it back over files changed by hand
  vendix.vendix.profile:
    target: /opt/app
    profile: work
    state: absent
    force: true
'''

RETURN = r'''
steps:
  description:
    - What was done (or, in check mode, what would be done), one line per step in the words of
      C(vendix --preview), such as C(replace SRC -> DST), C(same SRC -> DST) or C(delete PATH);
      then C(record) and the record's lines, or C(record same).
  returned: always
  type: list
  elements: str
  sample:
    - delete  /opt/app/obsolete.log
    - create  /srv/setups/work/settings.ini -> /opt/app/settings.ini
    - record
    - "[PACKAGE]"
    - NAME=Work setup
    - DIR=/srv/setups\work
summary:
  description:
    - The counts of the summary line, by word (C(record same) as C(record_same)); C(changes) is
      the number of steps that change something. Empty where vendix ended before its summary.
  returned: always
  type: dict
  sample: {changes: 3, delete: 1, keep: 0, replace: 0, same: 0, create: 1, add: 0, skip: 0, mkdir: 0,
           fail: 0, record: 1, record_same: 0}
rc:
  description: The exit status of the last vendix run.
  returned: always
  type: int
  sample: 0
stdout:
  description: What vendix printed on standard output.
  returned: always
  type: str
stderr:
  description: What vendix printed on standard error.
  returned: always
  type: str
diff:
  description: The steps, as one text.
  returned: in diff mode
  type: dict
  contains:
    prepared:
      description: The lines of I(steps).
      type: str
'''

import os
import re

from ansible.module_utils.basic import AnsibleModule

# The words of a step that changes the target; "same", "keep", "skip" and
# "record same" leave it as it was.
CHANGING = ('delete', 'replace', 'create', 'add', 'mkdir', 'record')
SUMMARY = re.compile(r'^summary: (\d+) (?:changed|to change);(.*)$')
HISTORY_ENTRY = re.compile(r'^\d+ +\S+ \S+ +(.*)$')
# What an install or an undo did, step by step, on standard output.
INSTALL_LOG = {'VENDIX_LOG': '-'}
# An SSH or cron session may export a display, and a box nobody sees would hang
# the task; an install log is asked for by the runs that report one alone.
LEFT_OUT = ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM', 'VENDIX_LOG')


def absolute(path):
    # An argument that begins with "--" or "/packg=" means something else to vendix.
    if not os.path.isabs(path):
        path = os.path.join(os.getcwd(), path)
    return '/' + path if path.startswith('/packg=') else path


def read_log(text):
    """The step lines and the summary's counts of a log or a preview."""
    steps, summary = [], {}
    for line in text.splitlines():
        line = line.rstrip('\r')
        match = SUMMARY.match(line)
        if match:
            summary = {'changes': int(match.group(1))}
            for part in match.group(2).split(','):
                count, _sep, word = part.strip().partition(' ')
                if count.isdigit():
                    summary[word.replace(' ', '_')] = int(count)
        elif line:
            steps.append(line)
    return steps, summary


def changed_something(steps, summary):
    for line in steps:
        if line.split(' ', 1)[0] in CHANGING and line != 'record same':
            return True
    return summary.get('changes', 0) > 0


def add_summaries(total, summary):
    for word, count in summary.items():
        total[word] = total.get(word, 0) + count
    return total


class Vendix(object):
    def __init__(self, module):
        self.module = module
        self.executable = module.get_bin_path(module.params['executable'], required=True)
        self.result = dict(changed=False, steps=[], summary={}, rc=0, stdout='', stderr='')

    def ask(self, args, environ=None):
        return self.module.run_command([self.executable] + args, environ_update=environ,
                                       expand_user_and_vars=False, errors='surrogate_then_replace')

    def run(self, args, environ=None):
        """A run whose outcome the task reports."""
        rc, out, err = self.ask(args, environ)
        self.result['rc'] = rc
        self.result['stdout'] += out
        self.result['stderr'] += err
        return rc, out, err

    def take(self, out):
        steps, summary = read_log(out)
        self.result['steps'].extend(steps)
        self.result['summary'] = add_summaries(self.result['summary'], summary)
        return steps, summary

    def finish(self, changed, failure=None):
        self.result['changed'] = changed
        if self.module._diff:
            self.result['diff'] = dict(prepared=''.join(line + '\n' for line in self.result['steps']))
        if failure:
            self.module.fail_json(msg=failure, **self.result)
        self.module.exit_json(**self.result)


def message(err, steps, fallback):
    """vendix's own words for a failure: its standard error, else the steps that failed."""
    said = err.strip() or '\n'.join(line for line in steps if line.startswith('fail '))
    return said or fallback


def present(vendix, params):
    root, target, profile = absolute(params['root']), absolute(params['target']), params['profile']
    record = [absolute(params['record'])] if params['record'] else []
    if vendix.module.check_mode:
        rc, out, err = vendix.run(['--preview', root, target, profile] + record)
        steps, summary = vendix.take(out)
        would = summary.get('changes', 0) > 0
        if rc == 0:
            vendix.finish(would)
        vendix.finish(would, message(err, steps, 'vendix --preview ended with exit status %d' % rc))

    rc, out, err = vendix.run([root, target] + record + ['/packg=' + profile], environ=INSTALL_LOG)
    steps, summary = vendix.take(out)
    changed = changed_something(steps, summary)
    if rc == 0:
        vendix.finish(changed)
    fallbacks = {
        1: 'vendix found no profile %s in %s, or one of the two directories is missing' % (profile, root),
        3: 'vendix installed %s into %s but could not write the record %s' % (profile, target, ' '.join(record)),
    }
    vendix.finish(changed, message(err, steps, fallbacks.get(rc, 'vendix ended with exit status %d' % rc)))


def entry_is_profile(text, root, profile):
    """Whether a history entry's "NAME from DIR" is this profile's: the name may hold " from " too."""
    at = text.find(' from ')
    while at >= 0:
        directory = os.path.normpath(text[at + len(' from '):])
        if root is None and os.path.basename(directory) == profile:
            return True
        if root is not None and directory == os.path.normpath(os.path.join(root, profile)):
            return True
        at = text.find(' from ', at + 1)
    return False


def last_install_is_profile(vendix, target, root, profile, changed=False):
    """How many installs the target's history keeps, and whether the newest is this profile's."""
    rc, out, err = vendix.ask(['--history', target])
    if rc == 1:
        return 0, False
    if rc != 0:
        vendix.finish(changed, message(err, [], 'vendix --history ended with exit status %d' % rc))
    entries = [HISTORY_ENTRY.match(line) for line in out.splitlines() if line[:1].isdigit()]
    entries = [entry.group(1) for entry in entries if entry]
    return len(entries), bool(entries) and entry_is_profile(entries[0], root, profile)


def absent(vendix, params):
    target, profile = absolute(params['target']), params['profile']
    root = absolute(params['root']) if params['root'] else None
    force = ['--force'] if params['force'] else []
    kept, ours = last_install_is_profile(vendix, target, root, profile)
    if not ours:
        vendix.finish(False)
    if vendix.module.check_mode:
        rc, out, err = vendix.run(['--undo'] + force + ['--preview', target])
        steps, summary = vendix.take(out)
        would = summary.get('changes', 0) > 0
        if rc in (0, 1):
            vendix.finish(would)
        vendix.finish(would, message(err, steps, 'vendix --undo --preview ended with exit status %d' % rc))

    changed = False
    # Each undo takes back one install; the count kept bounds the loop.
    for _install in range(kept):
        rc, out, err = vendix.run(['--undo'] + force + [target], environ=INSTALL_LOG)
        steps, summary = vendix.take(out)
        changed = changed or changed_something(steps, summary)
        if rc == 1:
            break
        if rc != 0:
            vendix.finish(changed, message(err, steps, 'vendix --undo ended with exit status %d' % rc))
        kept, ours = last_install_is_profile(vendix, target, root, profile, changed)
        if not ours:
            break
    vendix.finish(changed)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            root=dict(type='path'),
            target=dict(type='path', required=True),
            profile=dict(type='str', required=True),
            record=dict(type='path'),
            state=dict(type='str', choices=['present', 'absent'], default='present'),
            force=dict(type='bool', default=False),
            executable=dict(type='str', default='vendix'),
        ),
        required_if=[('state', 'present', ('root',))],
        supports_check_mode=True,
    )
    for name in LEFT_OUT:
        os.environ.pop(name, None)
    vendix = Vendix(module)
    if module.params['state'] == 'present':
        present(vendix, module.params)
    absent(vendix, module.params)


if __name__ == '__main__':
    main()
