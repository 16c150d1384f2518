"""The voice packs of the clock: making them from the word lists, levelling,
checking and measuring them (python3 -m voices.make_pack, .level, .check,
.measure, .words_check)."""
