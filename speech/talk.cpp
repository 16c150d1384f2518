// The time announcement: hour number, hour word, minute number, minute
// word, each word in the form the number before it asks for.
#include "talk.h"

#include "../core/digits.h"
#include "../core/resident.h"
#include "../platform/services.h"
#include "recordings.h"

namespace zandelorix {

static const char16_t kPieceFormat[] = u"%02d.%ls";

static void SetPiece(SoundPiece piece, int32_t number) {
    FormatWide(piece, kSoundPieceUnits, kPieceFormat, number,
               resident.SoundsExtention);
}

static void PlayPiece(const SoundPiece piece) {
    PlaySound(resident.SoundPath, piece);
    Pause(resident.DelayTime);
}

// SF1 and SF3 are filled at every hour, SF2 only from 21 on, where p1 tells TalkTime to play it.
// Hour 22 gives 20, 2, 82; hour 14 first gets 82 for its last digit, which the closing line turns
// into 80.
static void ComposeHour() {
    int32_t h = resident.h;
    DecimalDigits digits = SplitDecimal(h);
    if (h < 21) {
        SetPiece(resident.SF1, h);
    } else {
        SetPiece(resident.SF1, 20);
        SetPiece(resident.SF2, digits.last);
        resident.p1 = 1;
    }
    int32_t last = digits.last;
    SetPiece(resident.SF3, last == 1                  ? kHourWordOne
                           : (last >= 2 && last <= 4) ? kHourWordFew
                                                      : kHourWordMany);
    // The hours 10 to 19 take the many-form whatever their last digit; the
    // piece is set again, as for the minute word below.
    if (digits.tens == 1) SetPiece(resident.SF3, kHourWordMany);
}

static void ComposeMinute() {
    int32_t m = resident.m;
    DecimalDigits digits = SplitDecimal(m);
    int32_t last = digits.last;
    int32_t tens = digits.tens;
    if (m >= 21) {
        SetPiece(resident.SF4, tens * 10);
        SetPiece(resident.SF5, last);
        resident.p2 = 1;
    }
    // A number with a recording of its own is said by SF5 alone. For 30 the branch above has put
    // 30 in SF4 and 0 in SF5, so this must come after it to set SF5 to 30 and drop SF4 from the
    // playing.
    if (m < 21 || last == 0) {
        SetPiece(resident.SF5, m);
        resident.p2 = 0;
    }
    if (last == 1) {
        SetPiece(resident.SF6, kMinuteWordOne);
        // The teens keep the number set above: 11 stays 11, while 21 becomes 20, 31, 91.
        if (tens != 1) SetPiece(resident.SF5, kMinuteOne);
    } else if (last == 2) {
        SetPiece(resident.SF6, kMinuteWordFew);
        if (tens != 1) SetPiece(resident.SF5, kMinuteTwo);
    } else if (last == 3 || last == 4) {
        SetPiece(resident.SF6, kMinuteWordFew);
    } else {
        SetPiece(resident.SF6, kMinuteWordMany);
    }
    if (tens == 1) SetPiece(resident.SF6, kMinuteWordMany);
}

// Both flags are cleared once used. ComposeHour never clears p1, so a 1 left over from 21:00 would
// add an old SF2 to a later hour below 21.
void TalkTime() {
    ComposeHour();
    ComposeMinute();
    PlayPiece(resident.SF1);
    if (resident.p1 == 1) {
        PlayPiece(resident.SF2);
        resident.p1 = 0;
    }
    PlayPiece(resident.SF3);
    if (resident.p2 == 1) {
        PlayPiece(resident.SF4);
        resident.p2 = 0;
    }
    PlayPiece(resident.SF5);
    PlayPiece(resident.SF6);
}

}  // namespace zandelorix
