#!/usr/bin/env python3
"""scripts/check-share-door against the planted spellings: each object that
refers to what reaches the shared folder is named, the clean one and the
door's stand-in are not, and the check fails.

    check_share_door_test.py SCRIPT PLANTS_ARCHIVE
"""
import subprocess
import sys

PLANTS = ('plant_call.cpp.o', 'plant_member_pointer.cpp.o', 'plant_alias_macro.cpp.o',
          'plant_opener_pointer.cpp.o', 'plant_area.cpp.o', 'plant_destructor.cpp.o')
PASSING = ('clean.cpp.o', 'SharedFiles.cpp.o')


def main(argv):
    script, archive = argv
    run = subprocess.run([script, archive], capture_output=True, text=True)
    failures = []
    if run.returncode == 0:
        failures.append('the check passed an archive of planted references')
    for plant in PLANTS:
        if f'check-share-door: {plant}: refers to cx::' not in run.stderr:
            failures.append(f'{plant} was not named')
    for obj in PASSING:
        if f'check-share-door: {obj}:' in run.stderr:
            failures.append(f'{obj} was named, yet it may pass')
    # without the door's object the check fails whatever else is there
    other = subprocess.run([script, archive, '--door', 'missing.cpp.o'], capture_output=True, text=True)
    if other.returncode == 0 or 'holds no object missing.cpp.o' not in other.stderr:
        failures.append('an archive without the door passed')
    for f in failures:
        print(f'check_share_door_test: {f}', file=sys.stderr)
    if failures:
        print(run.stderr, file=sys.stderr)
        return 1
    print(f'check_share_door_test: {len(PLANTS)} planted spellings refused, {len(PASSING)} objects passed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
