// Engines are added to quorlin_engines as they land.
