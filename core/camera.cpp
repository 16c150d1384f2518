// Whether a named application is the one in front: the last of the list,
// counted only while it has an active book.
#include "../platform/services.h"
#include "resident.h"

namespace zandelorix {

constexpr int32_t kNameBufferBytes = 40;

enum class Verdict { kUndecided, kInFront, kNotInFront };

static bool IsActiveBook(const Book *book) {
    return book->content->items->item_count != 0;
}

// Every active book sets the verdict anew, so the last one walked decides.
int32_t CheckBook(const char *name) {
    Verdict verdict = Verdict::kUndecided;
    int32_t count = AppCount();
    for (int32_t i = 0; i < count; ++i) {
        const Application *app = AppAt(i);
        for (int32_t j = 0; j < app->book_list->count; ++j) {
            if (!IsActiveBook(ListItem(app->book_list, j))) continue;
            char app_name[kNameBufferBytes];
            TextFromWide(app->name, app_name, kNameBufferBytes);
            bool same = TextCompare(app_name, name) == 0;
            verdict = (same && i == count - 1) ? Verdict::kInFront
                                               : Verdict::kNotInFront;
        }
    }
    return verdict == Verdict::kInFront ? 1 : 0;
}

void RefreshCameraHold() {
    if (IsOn(resident.CheckCameraBook)) {
        resident.CanPlay = CheckBook("CameraBook");
    }
}

}  // namespace zandelorix
