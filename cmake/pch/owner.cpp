// The source of a target that only builds a shared precompiled header.
