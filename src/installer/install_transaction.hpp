#pragma once

// The install transaction, for its callers: planned (transaction/plan), written ahead to
// its journal (transaction/journal), carried out or undone (transaction/apply), and ended
// at start-up where a run left it (transaction/recover).
#include "installer/transaction/apply.hpp"
#include "installer/transaction/journal.hpp"
#include "installer/transaction/plan.hpp"
#include "installer/transaction/recover.hpp"
