// The writers layer: text made from what the reader holds (dumps of loaded
// value changes and of the file's structure, statistics, and the hierarchy
// written as VCD, SV or OZIX text). It stands above the reader object and
// below the tools; its files are added beside this one.
