#!/usr/bin/env bash
# The include check sees a break of the layer table: on a copy of the tree it
# passes, and with each include of the table below planted in one file it
# fails, naming that file and the fault.
#   include_planted_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
check="$source_dir/tests/scripts/include_direction_test.sh"
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# shellcheck source=tests/scripts/planted_lib.sh
. "$(dirname "$0")/planted_lib.sh"

# file | the line planted in it | what the check must say
cases=(
  'service/bus_worker.cpp|#include "sim/simulated_bus.h"|service/bus_worker.cpp (service) includes sim/simulated_bus.h (sim): the include runs back up'
  'server/axis_state.h|#include "app/command_line.h"|server/axis_state.h (server) includes app/command_line.h (app): the include runs back up'
  'station/controller_setup.h|#include "server/axis_config.h"|station/controller_setup.h (station) includes server/axis_config.h (server): the include runs back up'
  'service/bus_thread.h|#include "station/service_registry.h"|service/bus_thread.h (service) includes station/service_registry.h (station): the include runs back up'
  'service/stage_service.h|#include "bus/bus_stack.h"|service/stage_service.h (service) includes bus/bus_stack.h (bus): the include runs back up'
  'timing/clock.h|#include "gpib/driver.h"|timing/clock.h (timing) includes gpib/driver.h (gpib): the include runs back up'
  'controller/numbers.h|#include "panel/twips.h"|controller/numbers.h (controller) includes panel/twips.h (panel): the include runs back up'
  'gpib/trace.cpp|#include "gpib/plus/plus_driver.h"|gpib/trace.cpp (gpib) includes gpib/plus/plus_driver.h (gpib/plus): the include runs back up'
  'gpib/plus/plus_driver.cpp|#include "gpib/vxi11/vxi11_driver.h"|gpib/plus/plus_driver.cpp (gpib/plus) includes gpib/vxi11/vxi11_driver.h (gpib/vxi11): the include runs back up'
  'service/bus_worker.h|#include <QString>|service/bus_worker.h (service) includes <QString>: Qt is not used in service'
  'panel/twips.h|#include <tango/tango.h>|panel/twips.h (panel) includes <tango/tango.h>: Tango is used in server/ only'
  'sim/axis.h|#include "sim/no_such_file.h"|sim/axis.h includes sim/no_such_file.h, which is not there'
)

failures=0
copy_tree "$source_dir" "$copy"
if ! out=$(bash "$check" "$copy" 2>&1); then
  echo "the check fails on the tree as it is:" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  copy_tree "$source_dir" "$copy"
  printf '%s\n' "$line" >>"$copy/$file"
  expect_seen "$line in $file" "$expected" bash "$check" "$copy"
done
if [ "$failures" -gt 0 ]; then
  echo "$failures planted include(s) not seen" >&2
  exit 1
fi
echo "the check sees each of ${#cases[@]} planted includes"
