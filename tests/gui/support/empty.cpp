// Placeholder translation unit while the front end has no sources of its own.
