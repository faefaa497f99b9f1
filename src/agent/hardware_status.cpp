/*
 * Reports whether a status word is one of the five printer faults; "NORMAL" and any unknown word
 * are not faults.
 */
#include "agent/hardware_status.h"

namespace zav {

bool is_fault_status(std::string_view status) {
  return status == STATUS_PAPER_EMPTY || status == STATUS_COVER_OPEN || status == STATUS_PAPER_JAM ||
         status == STATUS_OFFLINE || status == STATUS_ERROR;
}

}  // namespace zav
