// The allocator's settings, read by jemalloc from this name as it starts, before main.
//
// Huge pages for the heap: a run keeps tens of megabytes of small blocks (bars' records,
// positions, orders, the journal of fills) spread over the heap and visits most of them every
// day. On a virtual machine each miss of the address cache walks the guest's and the
// host's page tables, and each first touch of a page is a fault costing microseconds; 2 MiB
// pages make both rare, and the whole run about a tenth faster.
// One arena for all threads: with huge pages, the arena of each thread that reads tables
// or makes result files would hold pages of its own, some 30 MB more at the peak.
extern "C" {
// The name and its form are the allocator's.
const char* malloc_conf = "thp:always,narenas:1";
}
