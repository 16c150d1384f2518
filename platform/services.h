// The handset's numbered services, as typed calls, made from the one list
// in service_list.h.
//
// The loader puts its service table in zandelorix_module.services before the
// module starts; each call fetches its entry by number and calls it with
// the entry's own signature. Service 0x8104 is not a call: it yields the
// address of the routine behind service 0x104, the release routine.
#pragma once

#include <stdint.h>

#include "module_header.h"
#include "records.h"
#include "service_list.h"

namespace zandelorix {

enum ServiceNumber : uint32_t {
#define ZX_SERVICE_NUMBER(number, Name, Result, Parameters) k##Name = number,
    ZANDELORIX_SERVICES(ZX_SERVICE_NUMBER)
#undef ZX_SERVICE_NUMBER
};
constexpr uint32_t kAddressOfService = 0x8000;  // 0x8104: address of 0x104

#define ZX_SERVICE_IN_TABLE(number, Name, Result, Parameters) \
    static_assert(number < kServiceTableSize,                 \
                  #Name " lies past the service table");
ZANDELORIX_SERVICES(ZX_SERVICE_IN_TABLE)
#undef ZX_SERVICE_IN_TABLE

// Two services of one number would be two cases of one value: no build.
constexpr bool IsServiceNumber(uint32_t number) {
    switch (number) {
#define ZX_SERVICE_CASE(number, Name, Result, Parameters) case number:
        ZANDELORIX_SERVICES(ZX_SERVICE_CASE)
#undef ZX_SERVICE_CASE
        return true;
    }
    return false;
}

// Signatures of the table entries, one per service.
namespace sig {
#define ZX_SERVICE_SIGNATURE(number, Name, Result, Parameters) \
    using Name = Result(*) Parameters;
ZANDELORIX_SERVICES(ZX_SERVICE_SIGNATURE)
#undef ZX_SERVICE_SIGNATURE
}  // namespace sig

template <typename Signature>
inline Signature ServiceEntry(ServiceNumber number) {
    return reinterpret_cast<Signature>(zandelorix_module_self.services[number]);
}

// The call of service `Number`: its entry, called with the entry's own
// parameters.
template <ServiceNumber Number, typename Signature>
struct ServiceCall;
template <ServiceNumber Number, typename Result, typename... Parameters>
struct ServiceCall<Number, Result (*)(Parameters...)> {
    static Result Call(Parameters... arguments) {
        return ServiceEntry<Result (*)(Parameters...)>(Number)(arguments...);
    }
};
// The printf-like service: the module passes one integer and one wide text
// after the format.
template <ServiceNumber Number, typename Result, typename... Parameters>
struct ServiceCall<Number, Result (*)(Parameters..., ...)> {
    static Result Call(Parameters... arguments, int32_t number,
                       const char16_t *text) {
        return ServiceEntry<Result (*)(Parameters..., ...)>(
            Number)(arguments..., number, text);
    }
};

// MemAlloc(size), FileOpen(folder, name, flags, mode, reserved), ...: one
// typed call per service, named as the list names it. A constant pointer,
// which the compiler resolves and inlines as it did a function of that
// name: the module's instructions are those of hand-written calls.
#define ZX_SERVICE_CALL(number, Name, Result, Parameters) \
    inline constexpr auto Name = &ServiceCall<k##Name, sig::Name>::Call;
ZANDELORIX_SERVICES(ZX_SERVICE_CALL)
#undef ZX_SERVICE_CALL

inline ReleaseRoutine ReleaseRoutineAddress() {
    return ServiceEntry<ReleaseRoutine>(kMemFree);
}

}  // namespace zandelorix
