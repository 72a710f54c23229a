# The compiled permutation statistic against a literal reference, bit for
# bit; the seeded permutations; and the refusals of its entry point.

# A null gene: normal expression y over V variants in LD and a basis of m
# covariates for n samples, drawn in that order from `seed`.
nullGene <- function(seed, n, V, m) {
  set.seed(seed)
  X <- ldGenotypes(n, V)
  Q <- makeBasis(n, m)
  list(X = X, Q = Q, y = stats::rnorm(n))
}

test_that("the permutation statistic is the literal one, bit for bit, at every lane width", {
  # Windows with every tail of the tiles (six variants) and counts with
  # every tail of the panels (4, 8, 24) and of the block (96).
  cases <- data.frame(n = c(23, 40, 31, 9, 12), V = c(1, 13, 6, 5, 17),
                      m = c(1, 3, 0, 2, 4), count = c(5, 100, 49, 48, 97),
                      first = c(0, 7, 0, 1e12, 3))
  for (k in seq_len(nrow(cases))) {
    seed <- k
    set.seed(seed)
    info <- sprintf("seed %d, case %d", seed, k)
    n <- cases$n[k]
    X <- ldGenotypes(n, cases$V[k])
    if (cases$V[k] >= 5) {
      X[, 2] <- 1                           # monomorphic
      Q0 <- makeBasis(n, max(cases$m[k], 1))
      X[, 4] <- Q0[, 1] * 3                 # inside the covariates' span
    }
    Q <- if (cases$m[k] > 0) makeBasis(n, cases$m[k]) else numeric(0)
    y <- stats::rnorm(n, 3)
    e <- refProject(y, Q, n, length(Q) %/% n)
    observed <- refBestScore(e, X, Q)
    P <- seededPermutations(11L, "ENSG1", n, cases$first[k], cases$count[k])
    ref <- vapply(seq_len(cases$count[k]), function(b)
      refBestScore(e, X, Q, P[, b])[1], numeric(1))
    got <- permutationRound(y, X, Q, 11L, "ENSG1", cases$first[k],
                            cases$count[k])
    expect_identical(got[1:2], observed, info = info)
    expect_identical(got[-(1:2)], ref, info = info)
    for (lanes in permutationLanes()) {
      window <- permutationWindow(y, X, Q, lanes)
      expect_identical(window$observed, observed,
                       info = paste(info, "lanes", lanes))
      expect_identical(window$e, e, info = paste(info, "lanes", lanes))
      expect_identical(
        permutedBest(window, Q, 11L, "ENSG1", cases$first[k], cases$count[k],
                     lanes), ref, info = paste(info, "lanes", lanes))
    }
  }
})

test_that("rounds split anywhere give the same permuted statistics", {
  d <- nullGene(seed = 2, n = 30, V = 9, m = 2)
  X <- d$X; Q <- d$Q; y <- d$y
  whole <- permutationRound(y, X, Q, 3L, "g", 0, 130)
  parts <- c(permutationRound(y, X, Q, 3L, "g", 0, 50)[-(1:2)],
             permutationRound(y, X, Q, 3L, "g", 50, 1)[-(1:2)],
             permutationRound(y, X, Q, 3L, "g", 51, 79)[-(1:2)])
  expect_identical(whole[-(1:2)], parts)
  # A window of a wider matrix is the same as that window alone.
  wide <- cbind(ldGenotypes(30, 3), X, ldGenotypes(30, 2))
  inWide <- permutationRound(y, wide, Q, 3L, "g", 0, 130, from = 4L, to = 12L)
  expect_identical(inWide[-2], whole[-2])
  expect_identical(inWide[2], whole[2] + 3)
})

test_that("seeded permutations are permutations, keyed by seed and gene alone", {
  P <- seededPermutations(1L, "ENSG00000000003", 12, 0, 4000)
  expect_true(all(apply(P, 2, function(p) identical(sort(p), 1:12))))
  expect_identical(P[, 101:110], seededPermutations(1L, "ENSG00000000003",
                                                    12, 100, 10))
  expect_false(identical(P[, 1:5], seededPermutations(2L, "ENSG00000000003",
                                                      12, 0, 5)))
  expect_false(identical(P[, 1:5], seededPermutations(1L, "ENSG00000000004",
                                                      12, 0, 5)))
  # Where sample 1 lands is uniform: a coarse, seeded chi-square check.
  landing <- table(factor(apply(P, 2, function(p) which(p == 1)), levels = 1:12))
  expect_gt(stats::chisq.test(landing)$p.value, 0.001)
  # Pairs of positions are not tied: sample 1 before sample 2 half the time.
  before <- mean(apply(P, 2, function(p) which(p == 1) < which(p == 2)))
  expect_lt(abs(before - 0.5), 0.05)
})

test_that("the entry point refuses bad arguments with one clear error", {
  y <- as.double(1:10)
  X <- matrix(as.double(0:2), 10, 3)
  Q <- makeBasis(10, 1)
  call <- function(...) {
    a <- modifyList(list(y = y, X = X, Q = Q, from = 1L, to = 3L, seed = 1L,
                         gene = "g", first = 0, count = 5), list(...))
    permutationRound(a$y, a$X, a$Q, a$seed, a$gene, a$first, a$count, a$from, a$to)
  }
  cases <- list(
    list(args = list(to = 4L), error = "`to` must be a whole number from 1 to 3"),
    list(args = list(from = 0L), error = "`from` must be"),
    list(args = list(from = 3L, to = 2L), error = "`to` must be a whole number from 3"),
    list(args = list(count = 0), error = "`count` must be"),
    list(args = list(count = 2^21), error = "`count` must be"),
    list(args = list(first = -1), error = "`first` must be"),
    list(args = list(first = 0.5), error = "`first` must be"),
    list(args = list(seed = NA_integer_), error = "`seed` must be"),
    list(args = list(gene = NA_character_), error = "`gene` must be one identifier"),
    list(args = list(gene = c("a", "b")), error = "`gene` must be one identifier"),
    list(args = list(y = numeric()), error = "`y` is empty"),
    list(args = list(X = numeric(5)), error = "`X` has no column"),
    list(args = list(y = quote(a)), error = "cannot use an argument"))
  for (case in cases)
    expect_error(suppressWarnings(do.call(call, case$args, quote = TRUE)),
                 case$error, fixed = TRUE,
                 info = case$error)
  expect_length(call(), 7)

  # The window projected once and the rounds against it.
  window <- permutationWindow(y, X, Q, 0L)
  rounds <- function(...) {
    a <- modifyList(list(e = window$e, xr = window$xr, xx = window$xx, Q = Q,
                         seed = 1L, gene = "g", first = 0, count = 5,
                         lanes = 0L), list(...))
    .Call(Morvane:::support$permutedBestC, a$e, a$xr, a$xx, a$Q, a$seed,
          a$gene, a$first, a$count, a$lanes)
  }
  widest <- max(permutationLanes())
  cases <- list(
    list(args = list(xx = window$xx[-1]), error = "`xx` has 2 values for 3 columns"),
    list(args = list(xr = numeric(5)), error = "`xr` has no column"),
    list(args = list(e = numeric()), error = "`e` is empty"),
    list(args = list(lanes = 3L), error = "`lanes` must be 0 (the widest)"),
    list(args = list(lanes = 2 * widest), error = "`lanes` must be"),
    list(args = list(lanes = -1L), error = "`lanes` must be"),
    list(args = list(count = 0), error = "`count` must be"),
    list(args = list(gene = 1), error = "`gene` must be one identifier"))
  for (case in cases)
    expect_error(do.call(rounds, case$args), case$error, fixed = TRUE,
                 info = case$error)
  expect_error(permutationWindow(y, numeric(3), Q, 0L), "`X` has no column",
               fixed = TRUE)
  expect_error(permutationWindow(y, X, Q, 5L), "`lanes` must be", fixed = TRUE)
  expect_identical(rounds(), call()[-(1:2)])
})

test_that("a pass split into compiled calls is the pass in one call", {
  d <- nullGene(seed = 6, n = 25, V = 4, m = 1)
  X <- d$X; Q <- d$Q; y <- d$y
  whole <- permutationRound(y, X, Q, 1L, "g", 0, 2500)
  for (lanes in c(0L, permutationLanes())) {
    pass <- Morvane:::permutationPass(y, X, Q, "g", 1L, c(2500L, 2500L), lanes)
    expect_identical(pass$permuted, whole[-(1:2)], info = lanes)
    expect_identical(c(pass$observed, pass$column), whole[1:2], info = lanes)
    expect_identical(pass$hits, sum(whole[-(1:2)] >= whole[1]), info = lanes)
  }
})
