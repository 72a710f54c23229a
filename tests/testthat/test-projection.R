# The projection kernels through their .Call entry points.

test_that("kernels match the literal reference bit for bit", {
  seed <- 101; set.seed(seed)
  cases <- list(
    list(n = 7, len = 21),      # three whole columns
    list(n = 7, len = 25),      # trailing partial column ignored
    list(n = 7, len = 5),       # fewer values than rows: no columns
    list(n = 1, len = 4),
    list(n = 300, len = 300 * 17)
  )
  for (cs in cases) {
    v <- rnorm(cs$n) * 10^runif(cs$n, -3, 3)
    M <- rnorm(cs$len)
    ncol <- cs$len %/% cs$n
    info <- sprintf("seed %d, n %d, length %d", seed, cs$n, cs$len)
    expect_identical(vecmat(v, M), refVecmat(v, M, cs$n, ncol), info = info)
    expect_identical(project(v, M), refProject(v, M, cs$n, ncol), info = info)
  }
})

test_that("a single unit column removes exactly (q.v) q", {
  q <- c(0.6, 0.8)
  v <- c(3.1, -2.7)
  cf <- q[1] * v[1] + q[2] * v[2]
  expect_identical(project(v, q), c(v[1] - cf * q[1], v[2] - cf * q[2]))
})

test_that("zero columns return the vector itself, converted to double", {
  expect_identical(project(1:3, 1:2), c(1, 2, 3))
  expect_identical(vecmat(c(TRUE, FALSE), 1L), numeric(0))
  expect_identical(vecmat(1:2, c(TRUE, TRUE, FALSE, TRUE)), c(3, 2))
})

test_that("non-finite values propagate by ordinary arithmetic", {
  expect_identical(vecmat(c(1, NaN), c(1, 0, 0, 1)), c(NaN, NaN))
  expect_identical(project(c(Inf, 1), c(1, 0)), c(NaN, NaN)) # 1 - Inf * 0
})

test_that("an empty vector is an error naming the argument", {
  expect_error(vecmat(numeric(0), 1:3), "`vec` is empty")
  expect_error(project(NULL, 1:3), "`vec` is empty")
})
