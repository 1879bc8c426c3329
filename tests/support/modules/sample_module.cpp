// A backend module with one exported function, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int kestro_sample_answer() { return 42; }
