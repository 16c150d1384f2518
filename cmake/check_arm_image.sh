#!/bin/sh
# Fails unless the ARM image is what a handset loader can place in one block:
# a 32-bit ARM position-independent ELF file with one loadable segment at
# address 0, kill_data and ELF_BEGIN at its first byte, relative relocations
# only, no undefined symbol, no library needed, and the header exported.
# Prints the sizes of its parts.
# usage: check_arm_image.sh IMAGE [READELF] [NM]
set -eu
image=$1
readelf=${2:-arm-none-eabi-readelf}
nm=${3:-arm-none-eabi-nm}
status=0
fail() { echo "$image: $*"; status=1; }

[ -f "$image" ] || { echo "$image: no such file"; exit 1; }

header=$($readelf -hW "$image")
echo "$header" | grep -q 'Class: *ELF32' || fail "not a 32-bit ELF file"
echo "$header" | grep -q 'Machine: *ARM$' || fail "not an ARM image"
echo "$header" | grep -q 'Type: *DYN' || fail "not position independent (type is not DYN)"

loads=$($readelf -lW "$image" | awk '$1 == "LOAD"')
[ "$(echo "$loads" | grep -c LOAD)" = 1 ] || fail "not one loadable segment:
$loads"
echo "$loads" | awk '{ exit !($3 ~ /^0x0+$/) }' || fail "segment does not start at address 0"
$readelf -lW "$image" | grep -q INTERP && fail "asks for a program interpreter"

needed=$($readelf -dW "$image" | grep NEEDED || true)
[ -z "$needed" ] || fail "needs libraries: $needed"

foreign=$($readelf -rW "$image" | awk '/^[0-9a-f]+ +[0-9a-f]+ +R_ARM_/ && $3 != "R_ARM_RELATIVE"')
[ -z "$foreign" ] || fail "has relocations other than R_ARM_RELATIVE:
$foreign"
$readelf -rW "$image" | grep -q R_ARM_RELATIVE || fail "has no relocations: not linked position independent"

undefined=$($nm -u "$image" | grep -v ' w ' || true)
[ -z "$undefined" ] || fail "leaves symbols undefined:
$undefined"

address_of() { $nm "$image" | awk -v name="$1" '$3 == name { print $1 }'; }
for symbol in ELF_BEGIN _ZN10zandelorix9kill_dataEPvPFvS0_E; do
    address=$(address_of $symbol)
    case "$address" in
        00000000) ;;
        "") fail "has no symbol $symbol" ;;
        *) fail "$symbol lies at 0x$address, not at the first byte" ;;
    esac
done

# The release frees the code that calls it, so kill_data must hand over by a
# jump, not by a call that would come back into the freed image.
objdump=$(echo "$readelf" | sed 's/readelf$/objdump/')
kill_code=$($objdump -d --disassemble=_ZN10zandelorix9kill_dataEPvPFvS0_E "$image" |
    awk '/^ +[0-9a-f]+:/')
if echo "$kill_code" | grep -Eq '[[:space:]](bl|blx|push|pop|ldm|stm)[[:space:]]'; then
    fail "kill_data calls the release routine and would return into the freed image:
$kill_code"
fi

exported=$($nm -D --defined-only "$image" | awk '{ print $3 }')
[ "$exported" = zandelorix_module ] || fail "must export exactly zandelorix_module, exports: $exported"

# Sizes: code and constants, initialised data, zeroed data, and the tables
# the loader reads (symbols and relocations).
size=$(echo "$readelf" | sed 's/readelf$/size/')
$size -A "$image" | awk '
    $1 == ".text" || $1 == ".rodata" { text += $2 }
    $1 == ".data.rel.ro" || $1 == ".got" || $1 == ".data" { data += $2 }
    $1 == ".bss" { bss += $2 }
    $1 == ".hash" || $1 == ".dynsym" || $1 == ".dynstr" || $1 == ".rel.dyn" || $1 == ".dynamic" { tables += $2 }
    END {
        printf "ARM image: text %d, data %d, bss %d bytes; text+data %d (goal 3072); loader tables %d\n",
            text, data, bss, text + data, tables
    }'

[ $status = 0 ] && echo "ARM image is one block from kill_data, relative relocations only"
exit $status
