// A shared object without a module header, for the loader to refuse.
extern "C" __attribute__((visibility("default"))) int not_a_module() { return 1; }
