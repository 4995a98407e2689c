// Placeholder translation unit for a module library with no code yet.
