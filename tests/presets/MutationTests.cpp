// Mutation tests.
