// What a stability test tells its readers, one file per reader:
//   - stability/log.h: the JSON Lines of --log, and the log file itself;
//   - stability/json_report.h: the --json object;
//   - stability/console.h: the live lines, the lines per loop end and the
//     summary table with its verdict;
//   - stability/results_record.h: the records in the results file.
// What they share is stability/report_json.h.  This header gathers the four
// for a caller that speaks to several readers at once.
#pragma once

#include "stability/console.h"
#include "stability/json_report.h"
#include "stability/log.h"
#include "stability/results_record.h"
