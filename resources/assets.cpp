// Placeholder until the overlay picture is generated.
