/*
 * Builds, for each running application, a chain of records that point at one another inside a
 * single Entry: app to list, to book_refs, to book, to content, to items. An Entry must therefore
 * never be copied or moved once linked.
 */
#include "handset/services/applications.h"

#include <vector>

#include "handset/services/text_services.h"

namespace handset {

const zandelorix::Book *ApplicationList::Entry::BookAt(int32_t index) const {
    return index >= 0 && index < list.count ? book_refs[index] : nullptr;
}

void ApplicationList::SetCamera(bool open) {
    camera_ = open;
    // Rebuilding from nothing ends every Entry, so pointers got earlier from At or OwnerOf dangle
    // after this call.
    entries_.clear();
    std::vector<std::string> names = {kIdleAppName};
    if (camera_) names.push_back(kCameraAppName);
    for (const std::string &name : names) {
        Entry &e = entries_.emplace_back();
        e.name = name;
        e.wide_name = WideFromBytes(name);
        e.items.item_count = 1;  // one item: the book is active
        e.content.items = &e.items;
        e.book.content = &e.content;
        e.book_refs[0] = &e.book;
        e.list.count = 1;
        e.list.books = e.book_refs;
        e.app.book_list = &e.list;
        e.app.name = e.wide_name.c_str();
    }
}

const ApplicationList::Entry *ApplicationList::At(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &entries_[static_cast<size_t>(index)];
}

const ApplicationList::Entry *ApplicationList::OwnerOf(const zandelorix::BookList *list) const {
    for (const Entry &e : entries_) {
        // Matched by address alone; `list` is never dereferenced.
        if (&e.list == list) return &e;
    }
    return nullptr;
}

}  // namespace handset
