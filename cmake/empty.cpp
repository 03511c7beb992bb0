// Placeholder translation unit: the deliverable is made of its subsystem libraries.
