// The allocator's settings, read by jemalloc from this name as it starts, before main.
//
// No huge pages for the heap, chosen by measurement of the optimised program on the
// development machine, runs of each setting taken in turn. A minute run of 300 stocks
// over 250 days, which reads 1.4 GB of bars: 3.8-4.2 s either way on a quiet machine, but
// 4.3-7.1 s with huge pages against 3.9-5.9 s without while other work loads the machine,
// where a fresh huge page can cost a compaction of memory before its clearing; users saw
// later runs slow down the same way. A one-day minute run: 0.1-0.2 s either way on a
// quiet machine, 0.3-0.4 s against 0.2 s under load. The daily example: 0.30-0.41 s
// against 0.33-0.35 s, and 134-139 MB against 127 MB at the peak. The bar tables read
// ahead lie in the page arena, which asks for huge pages of its own. With the minute run
// reading its bars three weeks at a time, taken in turn on a heavily loaded machine:
// 486-493 MB at the peak without huge pages against 508-512 MB with them, 9.3-10.3 s of
// user time either way, and no steady difference in wall time (12.5-19.4 s against
// 13.9-17.8 s, where the machine's load moved each run by seconds).
// Eight arenas, so that the main thread and the workers seldom share one: with one arena
// shared by all threads, the workers that read the bar tables and make the result lists
// and report files took turns at its lock. Measured in turn in two sittings, seven to
// fifteen runs of each (three of the 300-stock minute run): a one-day minute run
// 0.13-0.14 s against 0.17 s at the median, 112 MB against 117 MB at the peak; the daily
// example 0.50 s against 0.50-0.51 s, 123-126 MB either way, and 0.59-0.60 s against
// 0.61-0.63 s with its report and chart, 131 MB either way; the minute run of 300 stocks
// over 250 days 7.1-7.3 s against 7.4-7.5 s, 504 MB against 484-493 MB.
extern "C" {
// The name and its form are the allocator's.
const char* malloc_conf = "thp:never,narenas:8";
}
