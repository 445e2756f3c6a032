// GCC's comparison tracing also reports floating-point comparisons, which the libFuzzer driver
// has no hook for; they carry nothing useful for text parsers, so they are dropped here.

extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
