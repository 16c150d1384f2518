// Records the handset platform lays out and the module reads.
//
// References are pointers: 32 bits wide on the handset's CPU, where the byte
// offsets below are checked; on a 64-bit build the same definitions hold
// pointer-sized references and only the module's field names matter.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zandelorix {

constexpr bool kReferencesAre32Bit = sizeof(void *) == 4;

// Date and time as ReadDateTime fills it. The module reads bytes 4 to 6.
struct DateTime {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t reserved;
};
static_assert(sizeof(DateTime) == 8, "date-time record is 8 bytes");
static_assert(offsetof(DateTime, hour) == 4, "hour at byte 4");
static_assert(offsetof(DateTime, minute) == 5, "minute at byte 5");
static_assert(offsetof(DateTime, second) == 6, "second at byte 6");

// File status as FileStatus fills it. The module reads the size only.
struct FileStatusRecord {
    uint32_t platform_word0;
    uint32_t platform_word1;
    uint32_t size;
    uint32_t platform_words[4];
};
static_assert(sizeof(FileStatusRecord) == 28, "status record is 28 bytes");
static_assert(offsetof(FileStatusRecord, size) == 8, "size at byte 8");

// A book leads to its item count through two references:
// book +20 -> BookContent, +4 -> BookItems, +2 -> item count.
struct BookItems {
    uint16_t platform_field;
    uint16_t item_count;
};
static_assert(offsetof(BookItems, item_count) == 2, "item count at byte 2");

struct BookContent {
    uint32_t platform_word;
    const BookItems *items;
};
static_assert(!kReferencesAre32Bit || offsetof(BookContent, items) == 4,
              "items reference at byte 4");

struct Book {
    uint8_t platform_fields[20];
    const BookContent *content;
};
static_assert(!kReferencesAre32Bit || offsetof(Book, content) == 20,
              "content reference at byte 20");

// The module reads `count` only; `books` is the platform's own storage,
// reached through ListItem.
struct BookList {
    uint16_t platform_field;
    uint16_t count;
    const Book *const *books;
};
static_assert(offsetof(BookList, count) == 2, "book count at byte 2");

struct Application {
    const BookList *book_list;
    const char16_t *name;
};
static_assert(offsetof(Application, book_list) == 0, "book list at byte 0");
static_assert(!kReferencesAre32Bit || offsetof(Application, name) == 4,
              "name reference at byte 4");

}  // namespace zandelorix
