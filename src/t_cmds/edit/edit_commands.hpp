// The work of `edit_image` and `copy_edited_image` on a blocking-pool thread: the editor's record
// turned into the edit steps, the picture made, then saved or put on the clipboard.
#pragma once
#include "t_cmds/records/edit_params.hpp"
#include "t_image/edit/operations.hpp"
#include "t_image/edit/save.hpp"

namespace vyx::clipboard {
class Provider;
}

namespace vyx::cmds {

edit::ImageEdits image_edits_of(const EditParams& params);

// True when the picture was saved (see t_image/edit/save.hpp for what a failure leaves);
// `faults` are a test's.
bool edit_image_blocking(const EditParams& params, const edit::SaveFaults& faults = {});
// True when the clipboard took the edited picture as 8-bit RGBA (false without one).
bool copy_edited_image_blocking(const EditParams& params, clipboard::Provider* board);

}  // namespace vyx::cmds
