// export_probe: an otherwise empty shared library that takes in the whole
// renderer library, for the test that nothing of it is exported.
int qz_export_probe_marker() { return 1; }
